// A backend for unit tests: answers from a script (bridges to list, bytes
// waiting to be read, CBUS pin levels, failing statuses per call) and logs
// every call with its arguments. A test clock may add its sleeps to the same
// log, so that a test sees calls and sleeps in their order.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ftdi/ft_backend.h"

// One logged call. a, b, c are its numeric arguments in order (ListDevices:
// flags; Read and Write: the size; SetBitMode: mask, mode; SetFlowControl:
// mode, xon, xoff; Sleep: milliseconds); text is the serial number of OpenEx,
// bytes what Write was given.
struct QelFtRecord {
  QelFtCall call{};
  FT_HANDLE handle = nullptr;
  uint32_t a = 0;
  uint32_t b = 0;
  uint32_t c = 0;
  std::string text;
  std::vector<uint8_t> bytes;
};

class QelFtRecordingBackend final : public QelFtBackend {
 public:
  // The handle that OpenEx hands out.
  static FT_HANDLE Handle() { return reinterpret_cast<FT_HANDLE>(uintptr_t{0x5100}); }

  // Script. Texts are written as a driver that cannot be trusted would:
  // a description of 64 or a serial of 16 characters stays unterminated.
  void AddDevice(std::string description, std::string serial);
  // The next `times` calls of this kind fail with `status` and change nothing.
  void FailNext(QelFtCall call, FT_STATUS status, int times = 1);
  // Bytes the device has sent: counted by GetQueueStatusEx, taken by Read.
  void AddReceived(const std::vector<uint8_t>& bytes);
  // The pin levels GetBitMode answers.
  void SetPins(uint8_t pins);

  // Log.
  std::vector<QelFtRecord> Calls() const;
  void ClearCalls();
  void RecordSleep(int ms);

  FT_STATUS ListDevices(void* arg1, void* arg2, DWORD flags) override;
  FT_STATUS OpenEx(void* arg1, DWORD flags, FT_HANDLE* handle) override;
  FT_STATUS Close(FT_HANDLE handle) override;
  FT_STATUS Read(FT_HANDLE handle, void* buffer, DWORD size, DWORD* done) override;
  FT_STATUS Write(FT_HANDLE handle, const void* buffer, DWORD size, DWORD* done) override;
  FT_STATUS GetQueueStatusEx(FT_HANDLE handle, DWORD* rxBytes) override;
  FT_STATUS Purge(FT_HANDLE handle, ULONG mask) override;
  FT_STATUS SetBitMode(FT_HANDLE handle, UCHAR mask, UCHAR mode) override;
  FT_STATUS GetBitMode(FT_HANDLE handle, UCHAR* pins) override;
  FT_STATUS SetLatencyTimer(FT_HANDLE handle, UCHAR ms) override;
  FT_STATUS SetFlowControl(FT_HANDLE handle, USHORT mode, UCHAR xon, UCHAR xoff) override;
  FT_STATUS SetUsbParameters(FT_HANDLE handle, ULONG in, ULONG out) override;
  FT_STATUS SetTimeouts(FT_HANDLE handle, ULONG readMs, ULONG writeMs) override;

 private:
  // Logs the call and answers the status scripted for it (FT_OK when none).
  FT_STATUS Log(QelFtRecord record);

  mutable std::mutex mLock;
  std::vector<QelFtListEntry> mDevices;
  std::map<QelFtCall, std::deque<FT_STATUS>> mFailures;
  std::deque<uint8_t> mReceived;
  uint8_t mPins = 0;
  std::vector<QelFtRecord> mCalls;
};
