// Qel: one attached array device as the service sees it. It holds the open
// handle of the device's USB bridge and its identity, reads and writes the
// device registers with the service's side effects of each register, loads
// the device configuration (identity registers, flash contents, camera),
// switches the power, guards every flash access, and forwards the stream,
// logging and camera work to the parts it owns.
//
// Owned parts, made in this order and destroyed in the reverse one: the
// data logs, the camera, the flash configuration store and the I/O object
// (made when the bridge is opened).
//
// State lives in the system status word: register link proven
// (QEL_STATUS_VHDL_COMM), configuration loaded (QEL_STATUS_QEL), opened for a
// client (QEL_STATUS_OPEN), acquisition commanded (QEL_STATUS_API_IO).
//
// Worker thread only; no lock of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/config/qel_config.h"
#include "common/runtime/locked_status.h"
#include "common/runtime/qel_error_codes.h"
#include "common/runtime/status_bits.h"
#include "platform/ftdi/d2xx.h"
#include "service/camera/imaging.h"
#include "service/camera/video_backend.h"
#include "service/device/ft_interface.h"
#include "service/device/qel_io.h"
#include "service/flash/flash_config.h"
#include "service/flash/flash_port.h"
#include "service/logs/datalog_collection.h"

class QelServiceDllInterface;

// Codes of the device object (raising-site nibble included).
inline constexpr QelErrorCode QEL_ERR_REGISTER_UNREADABLE = 0x23210306;  // two invalid reads of a register
inline constexpr QelErrorCode QEL_ERR_UNKNOWN_HW_TYPE = 0x23220306;      // no microphone count for HW_TYPE
inline constexpr QelErrorCode QEL_ERR_DEFAULT_CASE = 0x23201003;         // unknown controller kind
inline constexpr QelErrorCode QEL_ERR_FLASH_NO_ACCESS = 0x23202307;      // program end unknown, reserved region

// Region value reserved for the flash store's own whole-range copies, which
// reach the flash through the internal path below. A request that carries it
// is refused: it never lifts the area checks for a client.
inline constexpr uint32_t QEL_FLASH_REGION_INTERNAL = 0x80000000;

class Qel final : public QelFlashPort {
 public:
  // CommTest waits, in milliseconds.
  static constexpr uint32_t kHwTypeWaitMs = 5000;
  static constexpr uint32_t kIdentityWaitMs = 1000;
  static constexpr int kRetryPauseMs = 100;
  // The largest microphone count a device may report: the coefficient
  // tables are sized by it.
  static constexpr uint32_t kMaxMicrophones = 1024;

  // Clears the device bits of the status word, then opens the bridge at the
  // FTDI index (OpenUsb); a failing open fails the construction. Every
  // reference outlives the object. The camera takes its video sources from
  // `sources`.
  Qel(uint16_t index, QelServiceDllInterface& service, QelStatusWord& status, QelConfig& config, FtInterface& ft,
      QelVideoSourceFactory sources = QelProcessVideoSources());
  // Clears the device bits and closes the bridge. Sends no command and
  // switches no power: a device lost or rescanned mid-acquisition is left
  // as it is. The client is shown an idle, empty device status block from
  // then on.
  ~Qel() override;
  Qel(const Qel&) = delete;
  Qel& operator=(const Qel&) = delete;

  // Life cycle.
  void OpenUsb();
  // 0x2320030E when already open. A device whose register link fails the
  // communication test stays closed, without an error.
  void Open();
  void Close();
  void Unload();
  bool IsConnected() const { return mStatus.IsBitSet(QEL_STATUS_VHDL_COMM); }
  bool IsLoaded() const { return mStatus.IsBitSet(QEL_STATUS_QEL); }
  bool IsOpen() const { return mStatus.IsBitSet(QEL_STATUS_OPEN); }

  // Identity and loading.
  // Reads HW_TYPE (up to 5 s), VHDL_REV and HREG (up to 1 s each) and
  // builds the hardware information code; true when the last read tried
  // answered.
  bool CommTest();
  void LoadSingleRegister(uint8_t reg);
  void LoadRegisters();
  void UpdateMicrophoneCount() override;
  // Full: also the flash configuration, the configuration's registers sent
  // to the device and the camera's settings.
  void LoadConfiguration(bool full = true);
  // At a load: the camera, when the configuration names one, is opened once
  // and its settings, properties and extents become the registers; it is
  // closed again and CAMERA_EN is 0.
  void InitializeCamera();
  void UpdateCameraProperties();
  void UpdateCameraSettings();
  void UpdateImageExtents();
  uint32_t GetHwInfoCode() const { return mHwInfoCode; }
  const std::string& GetFtdiSerialNumber() const { return mSerial; }
  std::string GetArraySerialNumber() const { return mConfig.Array().Sn; }

  // Registers. 128 to 255 come from the configuration; 0 to 127 from the
  // device (*valid 0 when it did not answer).
  void RegisterRead(uint32_t reg, uint32_t* value, uint32_t* valid);
  // The flash store's read: the device's value into the configuration
  // (LoadSingleRegister), then the configuration's value.
  uint32_t RegisterRead(uint32_t reg) override;
  // The configuration first (with its side effects), then the device for
  // registers below 128, then the service's follow-up of the register.
  void RegisterWrite(uint32_t reg, uint32_t value) override;
  void WriteRegisterValue(uint32_t reg);
  void UpdateRegistersFromConfig();
  void SetImagePropertyValue(uint32_t reg, uint32_t value);
  void ApplyImagePropertyValue(uint32_t reg);

  // Commands and data.
  void CommandWrite(uint8_t command);
  // 0x2320031E when calibration is on but none was loaded from the flash.
  void ValidateCalibration() const;
  void Flush();
  void FlushTx();
  void FirmwareReset();
  bool DataAvailable() { return mIo->DataAvailable(); }
  void ProcessData() { mIo->ProcessData(); }
  void RawDataRequest(bool on) { mIo->RawDataRequest(on); }
  // The wait flag of the request is not used.
  uint32_t RequestFbuf(uint32_t channel, uint32_t /*wait*/) { return mIo->RequestFbuf(channel); }
  bool RequestFbufAvail(uint32_t channel) { return mIo->RequestFbufAvail(channel); }
  void SetFftCustomWindow(const float* coefficients, uint32_t count) { mIo->SetFftCustomWindow(coefficients, count); }
  uint32_t RequestImage() { return mCamera.CaptureImageAsync(); }
  void StartLogging(uint32_t mask) { mLogs.StartLogging(mask); }
  void StopLogging(uint32_t mask) { mLogs.StopLogging(mask); }
  void UpdateLogfileName(uint32_t kind, const std::string& name) { mLogs.UpdateLogfileName(kind, name); }
  void UpdateCameraCalibration(const uint64_t* values, uint32_t count) override;
  void SetStartupFlashId(uint32_t id) { mFt.SetStartupFlashId(id); }
  // Off first closes and unloads; 0x23201003 for an unknown controller kind.
  void SetPowerState(bool on);

  // Flash, for requests and the store: each address passes the guard for
  // its region first. Byte addresses in the serial flash.
  void FlashReadPage(uint32_t address, uint8_t* page, uint32_t region) override;
  void FlashReadSubsector(uint32_t address, uint8_t* subsector, uint32_t region) override;
  void FlashEraseSubsector(uint32_t address, uint32_t region) override;
  // Erases the subsector, then writes and verifies its 4096 bytes.
  void FlashWriteSubsector(uint32_t address, const uint8_t* data, uint32_t region) override;
  // The flash store's whole-range copies (program area included): no area
  // checks, only a known program end. No request reaches these.
  void FlashReadSubsectorInternal(uint32_t address, uint8_t* subsector) override;
  void FlashWriteSubsectorInternal(uint32_t address, const uint8_t* data) override;
  // The guard of every flash access above.
  void ValidateFlashAddr(uint32_t address, uint32_t region) const;
  bool VerifyBackupFlash() const;
  bool FlashSelect(uint32_t id);
  // Throws 0 when the selection is not confirmed: the worker then finds the
  // device again.
  void FlashSelectEx(uint32_t id) override;

  // Flash maintenance through the flash store. The whole-area operations
  // (configuration update, restore, upgrade) run only with the backup chip
  // present; the store's operations never throw (a failure is logged and
  // answered false).
  void InitializeQel(const std::string& model, const std::string& serial, const std::string& description);
  void InitializeArray(const std::string& model, const std::string& serial, const std::string& description,
                       const std::string& variant);
  bool FlashConfig();
  void FlashRestore();
  void FlashUpgrade();
  void RestoreFactoryCalibration();

  // The owned parts, for the collection and tests.
  QelIo& Io() { return *mIo; }
  QelImaging& Camera() { return mCamera; }
  QelFlashConfig& FlashStore() { return mStore; }
  QelDatalogCollection& Logs() { return mLogs; }

 private:
  // Reads a register every 100 ms until it answers, for up to limitMs; the
  // value (0 when none answered) and whether one did.
  bool ReadUntilValid(uint8_t reg, uint32_t limitMs, uint32_t* value);
  uint32_t RegisterPreWrite(uint32_t reg, uint32_t value);
  void RegisterPostWrite(uint32_t reg, uint32_t value);
  void SendRegister(uint8_t reg);
  void CloseHandle();
  // Replaces the device status block by an idle, empty one.
  void ForgetDeviceStatus();
  // The configuration names the array's camera (its USB name).
  bool CameraNamed() const;
  uint32_t Reg(uint32_t reg) const { return mConfig.Registers().RegisterGet(reg); }
  void SetReg(uint32_t reg, uint32_t value) { mConfig.Registers().RegisterSet(reg, value); }

  uint16_t mIndex;
  FT_HANDLE mHandle = nullptr;
  std::string mSerial;
  QelServiceDllInterface& mService;
  QelStatusWord& mStatus;
  QelConfig& mConfig;
  FtInterface& mFt;
  uint32_t mHwInfoCode = 0;
  // Declared in construction order.
  QelDatalogCollection mLogs;
  QelImaging mCamera;
  QelFlashConfig mStore;
  std::unique_ptr<QelIo> mIo;
};
