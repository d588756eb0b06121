// The service's worker thread. It waits until the service runs, creates the
// client interface (whose status thread then answers status polls and takes
// the client on its own) and the device collection, and then alternates
// between waiting for a usable device and the main processing loop. Every
// request of the client and every code of the service-control mailbox is
// taken and answered here, and every piece of device work runs here; a
// failure that escapes the loops is recovered from by dropping and
// re-creating the devices.
//
// Requests are dispatched through two tables, one for the device wait and
// one for the main loop. A reply is owed only for a record read from the
// request channel: mailbox codes (power, flash selection and maintenance,
// power events) are never answered, on any path. Whatever a request's
// payload holds beyond what its handler read is discarded before the next
// request is taken.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "common/channel/service_message.h"
#include "common/runtime/locked_status.h"
#include "common/runtime/qel_error_codes.h"
#include "service/client/service_dll_interface.h"
#include "service/device/qel_collection.h"
#include "service/host/request_payload.h"

class QelServiceHandler;

// Codes of the worker (raising-site nibble included).
// Thrown by an operation after which the devices must be dropped and found,
// powered and loaded again (flash selection, configuration update, program
// upgrade and restore). 0 is a real thrown code here, never "no error".
inline constexpr QelErrorCode QEL_ERR_REDETECT = 0;
// The device went away: recovery without the service-error bit.
inline constexpr QelErrorCode QEL_ERR_DEVICE_LOST = 0x23201006;
inline constexpr QelErrorCode QEL_ERR_ALREADY_INITIALIZED = 0x23201005;  // QEL_INIT while a device is ready
inline constexpr QelErrorCode QEL_ERR_NOT_DURING_WAIT = 0x23220302;      // request not served during the device wait
inline constexpr QelErrorCode QEL_ERR_NOT_COMMUNICATING = 0x23220318;    // ValidateQel
inline constexpr QelErrorCode QEL_ERR_REGISTER_NUMBER = 0x23290207;      // REG_READ or REG_WRITE above register 255

class QelServiceThread {
 public:
  // Clears the device and service bits of the system status word.
  explicit QelServiceThread(QelServiceHandler* handler);
  // Deletes the devices (neither stopping acquisition nor switching power
  // off), then drops the client and ends the status thread.
  ~QelServiceThread();
  QelServiceThread(const QelServiceThread&) = delete;
  QelServiceThread& operator=(const QelServiceThread&) = delete;

  // The thread body; returns 0.
  uint32_t Run();

  // True while the handler reports the service running.
  bool ServiceRunning() const;
  // True exactly once each time QEL_STATUS_SVC_CONN is found clear after it
  // was last found set.
  bool NewDisconnect();
  // USB found, a collection exists and its active device is connected and
  // loaded.
  bool HardwareAvailable() const;
  bool IsBlocked() const;
  bool HasQelOverflow() const;
  bool IsSampling() const;

 private:
  // What a request needs before its work runs.
  enum class Checks : uint8_t { kNone, kAll, kUsb, kQel, kUsbPower };
  // kControl: a mailbox code, never answered. kReply: the reply record is
  // written after the work. kOwn: the work writes its reply itself.
  enum class Answer : uint8_t { kControl, kReply, kOwn };
  struct Row {
    uint32_t code;
    Checks checks;
    Answer answer;
    void (QelServiceThread::*work)();
  };
  static std::span<const Row> ReadyRows();
  static std::span<const Row> WaitRows();

  void CreateDevices();
  void DeleteDevices();
  // Run's recovery after an error escaped the loops.
  void Recover(QelErrorCode code);
  void RecoverUnknown();
  void FinishRecovery();

  void WaitQel();
  void TestUsb(bool& show);
  void TestFailed(bool& show);
  void TestQel(bool& show);
  void LoadQel(bool& show);
  // Takes the code waiting in the service-control mailbox, if any.
  bool ServiceCommandAvailable(uint32_t* code);
  bool MessageExists();
  // Reads the request record waiting on the request channel; its reply is
  // owed and its payload announced.
  void TakeRequest();
  void MainProcessingLoop();
  void ProcessMessage();
  void ProcessMessageDuringWait();
  // Parameters that would reach beyond their field (a payload longer than
  // the field it goes to) or beyond the register image (a register number
  // above 255) are refused before a request's work: Perform throws this,
  // and either dispatcher answers the request with the code and does
  // nothing else.
  struct RefusedRequest {
    QelErrorCode code;
  };
  // The code that refuses the request's parameters, 0 when they are taken.
  QelErrorCode RefusedParameters() const;
  // The row of the request taken, nullptr when the table has none.
  const Row* FindRow(std::span<const Row> rows) const;
  // Runs the row (an unknown request logs `unknown` with its code and
  // raises `unknownCode`; refused parameters throw RefusedRequest); the
  // payload is drained on every path.
  void Perform(const Row* row, const char* unknown, QelErrorCode unknownCode);
  void LogRequest(const char* heading) const;

  void ValidateUsb() const;
  void ValidatePwr() const;
  void ValidateQel() const;
  void ValidateLoaded() const;
  void ValidateAll() const;

  void WriteResultMessage();
  void WriteStringMessage(const std::string& text);
  void CloseAll();
  void UsbDisconnect(bool log);
  // Clears the power bit, switches, and sets the bit again after a power-on
  // (also a failed one, which goes on); a power-off clears the
  // communication bit. `name` heads the log lines.
  void SwitchPower(const std::string& name, uint32_t state, const std::function<void()>& doSwitch);
  void SetPowerStateAll(uint32_t state);
  void SetPowerStateUsingArraySn(uint32_t state, uint32_t length);
  uint32_t DoTest(uint32_t param1, uint32_t param2);

  // Work of the table rows.
  void PowerOn();
  void PowerOff();
  void SelectReferenceFlash();
  void SelectMainFlash();
  void UpdateFlashConfig();
  void UpgradeFlash();
  void RestoreFlash();
  void Nothing() {}
  void Open();
  void Flush();
  void SetDevice();
  void CtlWrite();
  void StartLogging();
  void StopLogging();
  void UpdateConfig();
  void RequestConfig();
  void UpdateFilename();
  void FftWindow();
  void Close();
  void FlashRead();
  void FlashErase();
  void FlashWrite();
  void RefuseInit();
  void InitQel();
  void RegWrite();
  void WaitRegWrite();
  void Power();
  void RestoreCalibration();
  void ArrayInit();
  void FlushOutput();
  void Reset();
  void Resume();
  void Suspend();
  void FtdiSn();
  void HwRev();
  void RegRead();
  void RequestRaw();
  void FbufAvail();
  void RequestFbuf();
  void RequestVer();
  void RequestImage();
  void Rescan();
  void Usage();
  void Test();

  QelServiceHandler* mHandler;  // not owned
  // Declared before the client interface and the collection, which hold
  // references to it.
  QelStatusWord mStatus;
  std::unique_ptr<QelServiceDllInterface> mDll;
  QelRequestPayload mPayload;
  std::unique_ptr<QelCollection> mDevices;

  TQelServiceMessage mIncoming{};
  TQelServiceMessage mReply{};
  bool mFromMailbox = false;  // the request taken is a mailbox code
  bool mReplyOwed = false;    // a record was read and not yet answered
  bool mSuspended = false;
  bool mRescan = false;
  uint32_t mClientDropsSeen = 0;  // the interface's drop count as NewDisconnect saw it last
  uint64_t mNextUsbLogMs = 0;     // "Testing USB connection" not again before this
};
