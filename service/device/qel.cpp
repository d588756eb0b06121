#include "service/device/qel.h"

#include <bit>
#include <cstdio>
#include <span>
#include <vector>

#include "common/config/config_xml.h"
#include "common/config/register_map.h"
#include "common/runtime/log.h"
#include "common/runtime/qel_time.h"
#include "common/runtime/status_bits.h"
#include "service/client/service_dll_interface.h"
#include "service/flash/flash_address_guard.h"
#include "service/flash/flash_block_header.h"
#include "service/host/call_trace.h"

namespace {

constexpr uint32_t kTraceInitializeQel = 0x400;
constexpr uint32_t kTraceLoadRegisters = 0x403;
constexpr uint32_t kTraceOpenUsb = 0x405;

// The bits a device object owns in the status word: cleared when it is made
// and when it goes.
constexpr uint32_t kDeviceBits = QEL_STATUS_QEL | QEL_STATUS_OPEN | QEL_STATUS_VHDL_COMM | QEL_STATUS_API_IO |
                                 QEL_STATUS_OVERFLOW | QEL_STATUS_QEL_OVERFLOW;
constexpr const char* kDeviceBitNames =
    "QEL_STATUS_QEL, QEL_STATUS_OPEN, QEL_STATUS_VHDL_COMM, QEL_STATUS_API_IO, QEL_STATUS_OVERFLOW, "
    "QEL_STATUS_QEL_OVERFLOW";

// Bridge settings of an opened device.
constexpr uint8_t kLatencyMs = 16;
constexpr uint32_t kUsbTransferBytes = 65536;
constexpr uint32_t kDriverTimeoutMs = 1;
constexpr uint32_t kPurgeBoth = 3;

// Command codes with a service-side part.
constexpr uint8_t kCommandStart = 8;
constexpr uint8_t kCommandStop = 9;
// Data logs that stop with acquisition: TD (1), FD (2), image (16); the
// status log goes on.
constexpr uint32_t kLogsStoppedWithAcquisition = 19;

// Register 195 bit 0: the calibration block was loaded from the flash.
constexpr uint32_t kRegCalibrationFlags = 195;
constexpr uint32_t kCalibrationLoaded = 1;

// VHDL revisions below this have no readable SLICE register; they use the
// full FIFO scale.
constexpr uint32_t kFirstRevisionWithSlice = 376;
constexpr uint32_t kSliceOfOldRevisions = 2047;

// A flash device holds at most 16 MB: a larger program end protects all of it.
constexpr uint64_t kFlashBytes = 1u << 24;

// The registers the configuration sends to a freshly loaded device, in
// this order (sample rate before block size, both before the format code).
constexpr uint8_t kConfigRegisters[] = {
    QEL_REG_STATUS_EN,    QEL_REG_STOP_UF,   QEL_REG_CAL_EN,        QEL_REG_CAMERA_CAL_EN, QEL_REG_DEBUG,
    QEL_REG_TAKE,         QEL_REG_SKIP,      QEL_REG_FFT_WINDOW,    QEL_REG_SAMPLE_RATE,   QEL_REG_BLOCKSIZE,
    QEL_REG_TD_EN,        QEL_REG_FRAME_ORDER, QEL_REG_FD_EN,       QEL_REG_FFT_OVERLAP,   QEL_REG_FD_BUFFER_FRAMES,
    QEL_REG_TD_BUFFER_FRAMES, QEL_REG_FMT,   QEL_REG_SR_CODE};

}  // namespace

Qel::Qel(uint16_t index, QelServiceDllInterface& service, QelStatusWord& status, QelConfig& config, FtInterface& ft,
         QelVideoSourceFactory sources)
    : mIndex(index),
      mService(service),
      mStatus(status),
      mConfig(config),
      mFt(ft),
      mLogs(config, status),
      mCamera(service, mLogs, status, std::move(sources)),
      mStore(*this, config) {
  mStatus.ClearBits(kDeviceBits);
  LogStatusMessage(std::string("QEL ctor: Clearing ") + kDeviceBitNames);
  OpenUsb();
}

Qel::~Qel() {
  mStatus.ClearBits(kDeviceBits);
  LogStatusMessage(std::string("QEL dtor: Clearing ") + kDeviceBitNames);
  // The I/O object goes before the handle it writes to is closed.
  mIo.reset();
  CloseHandle();
  Close();
  ForgetDeviceStatus();
}

// The device status block holds the last status packet the device sent: a
// device that went away while acquiring would still show as acquiring (and
// the status thread would keep QEL_STATUS_IO set from it) until another
// device sends one. An idle, empty block takes its place.
void Qel::ForgetDeviceStatus() {
  uint16_t idle[QEL_DEVICE_STATUS_WORDS] = {};
  mService.UpdateStatus(idle, sizeof idle);
  mStatus.ClearBits(QEL_STATUS_IO);
  LogStatusMessage("ForgetDeviceStatus: Clearing QEL_STATUS_IO");
}

void Qel::CloseHandle() {
  if (mHandle == nullptr) return;
  try {
    mFt.CloseHandle(mHandle);
  } catch (QelErrorCode code) {
    LogErrorMessageQelError("Qel: closing the USB bridge", code);
  }
  mHandle = nullptr;
}

void Qel::OpenUsb() {
  QelTraceScope trace(kTraceOpenUsb);
  try {
    mSerial = mFt.GetSn(mIndex);
    mConfig.Array().Controller().Sn = mSerial;
    mFt.OpenHandle(mSerial, &mHandle);
    mFt.SetLatencyTimer(mHandle, kLatencyMs);
    mFt.SetFlowControl(mHandle, 0, 0, 0);
    mFt.SetUsbParameters(mHandle, kUsbTransferBytes, kUsbTransferBytes);
    mFt.SetTimeouts(mHandle, kDriverTimeoutMs, kDriverTimeoutMs);
    mFt.Flush(mHandle, kPurgeBoth);
    mIo = std::make_unique<QelIo>(mHandle, mFt, mConfig.Registers(), mStatus, mService, mLogs, mCamera);
  } catch (...) {
    mIo.reset();
    Close();
    CloseHandle();
    throw;
  }
}

void Qel::Open() {
  if (IsOpen()) QelThrow(QEL_ERR_DEVICE_IN_USE);
  if (!IsConnected() && !CommTest()) return;
  if (!IsLoaded()) LoadConfiguration();
  mStatus.SetBits(QEL_STATUS_OPEN);
  LogStatusMessage("Open: Setting QEL_STATUS_OPEN");
}

void Qel::Close() {
  mStatus.ClearBits(QEL_STATUS_OPEN);
  LogStatusMessage("Close: Clearing QEL_STATUS_OPEN");
}

void Qel::Unload() { mStatus.ClearBits(QEL_STATUS_QEL | QEL_STATUS_VHDL_COMM); }

// ---------------------------------------------------------------- identity

bool Qel::ReadUntilValid(uint8_t reg, uint32_t limitMs, uint32_t* value) {
  const uint64_t start = GetTickCount64Ms();
  for (;;) {
    uint32_t valid = 0;
    RegisterRead(reg, value, &valid);
    if (valid != 0) return true;
    SleepMs(kRetryPauseMs);
    if (GetTickCount64Ms() - start >= limitMs) {
      *value = 0;
      return false;
    }
  }
}

bool Qel::CommTest() {
  mHwInfoCode = 0;
  mStatus.ClearBits(QEL_STATUS_VHDL_COMM);
  LogStatusMessage("CommTest: Clearing QEL_STATUS_VHDL_COMM");
  uint32_t hwType = 0;
  uint32_t vhdlRev = 0;
  uint32_t hreg = 0;
  // A device that does not answer HW_TYPE is not asked the rest; a
  // missing VHDL_REV alone does not fail the test.
  bool lastValid = ReadUntilValid(QEL_REG_HW_TYPE, kHwTypeWaitMs, &hwType);
  if (lastValid) {
    ReadUntilValid(QEL_REG_VHDL_REV, kIdentityWaitMs, &vhdlRev);
    lastValid = ReadUntilValid(QEL_REG_HREG, kIdentityWaitMs, &hreg);
  }
  mHwInfoCode = hreg << 24 | (hwType & 0xFF) << 16 | (vhdlRev & 0xFFFF);
  if (!lastValid) return false;
  mStatus.SetBits(QEL_STATUS_VHDL_COMM);
  LogStatusMessage("CommTest: Setting QEL_STATUS_VHDL_COMM");
  return true;
}

void Qel::LoadSingleRegister(uint8_t reg) {
  uint32_t value = 0;
  uint32_t valid = 0;
  RegisterRead(reg, &value, &valid);
  if (valid == 0) {
    SleepMs(kRetryPauseMs);
    RegisterRead(reg, &value, &valid);
    if (valid == 0) QelThrow(QEL_ERR_REGISTER_UNREADABLE);
  }
  SetReg(reg, value);
}

void Qel::LoadRegisters() {
  QelTraceScope trace(kTraceLoadRegisters);
  LoadSingleRegister(QEL_REG_BASE2);
  // The program occupies the 64 KB blocks up to and including BASE2's; the
  // configuration area starts above. Formed in 64 bits so that a wild
  // BASE2 cannot wrap the end down into the program.
  const uint64_t programEnd = (uint64_t{Reg(QEL_REG_BASE2) >> 4} + 1) << 16;
  mStore.SetFlashBase(static_cast<uint32_t>(std::min(programEnd, kFlashBytes)));
  for (uint8_t reg : {QEL_REG_VHDL_VER, QEL_REG_VHDL_REV, QEL_REG_HW_TYPE, QEL_REG_LAST_MIC, QEL_REG_SR_LIST}) {
    try {
      LoadSingleRegister(reg);
    } catch (QelErrorCode code) {
      // A channel count that the register image refuses (no configuration
      // text could carry it) is device garbage, as one beyond any array is
      // (UpdateMicrophoneCount).
      if (reg == QEL_REG_LAST_MIC && code == QEL_ERR_PARAM_OUT_OF_RANGE) QelThrow(QEL_ERR_UNKNOWN_HW_TYPE);
      throw;
    }
  }
  if (Reg(QEL_REG_VHDL_REV) < kFirstRevisionWithSlice) {
    SetReg(QEL_REG_SLICE, kSliceOfOldRevisions);
  } else {
    LoadSingleRegister(QEL_REG_SLICE);
  }
  UpdateMicrophoneCount();
}

void Qel::UpdateMicrophoneCount() {
  if (Reg(QEL_REG_LAST_MIC) == 0) {
    uint32_t lastMic = 0;
    if (!QelDefaultLastMic(Reg(QEL_REG_HW_TYPE), &lastMic)) QelThrow(QEL_ERR_UNKNOWN_HW_TYPE);
    SetReg(QEL_REG_LAST_MIC, lastMic);
  }
  // The count comes from the device: one beyond any array is refused
  // rather than sizing the tables by it.
  const uint32_t microphones = Reg(QEL_REG_NUM_MICS);
  if (microphones > kMaxMicrophones) QelThrow(QEL_ERR_UNKNOWN_HW_TYPE);
  QelConfigRegisters& registers = mConfig.Registers();
  registers.CalCoeff().SetSize(microphones);
  registers.MicCoordX().SetSize(microphones);
  registers.MicCoordY().SetSize(microphones);
}

void Qel::LoadConfiguration(bool full) {
  mStatus.ClearBits(QEL_STATUS_QEL);
  LogStatusMessage("LoadConfiguration: Clearing QEL_STATUS_QEL");
  Flush();
  LoadRegisters();
  if (full) {
    mStore.LoadConfig();
    UpdateRegistersFromConfig();
    InitializeCamera();
  }
  Flush();
  mStatus.SetBits(QEL_STATUS_QEL);
  LogStatusMessage("LoadConfiguration: Setting QEL_STATUS_QEL");
}

// ---------------------------------------------------------------- camera

void Qel::InitializeCamera() {
  // The camera's own settings become the configuration's; it stays closed
  // until a client enables it. Only an array whose configuration names its
  // camera (the flash's camera identity) is looked for at every load: the
  // search opens each camera index in turn, and a device without one would
  // pay for it with every load. A client that enables the camera has it
  // looked for all the same.
  if (!CameraNamed()) {
    LogTraceMessage("Camera not looked for: the configuration names none");
  } else if (mCamera.EnableCamera(true)) {
    SetReg(QEL_REG_CAMERA_ID, mCamera.GetCameraId());
    UpdateCameraProperties();
    UpdateCameraSettings();
    UpdateImageExtents();
    mCamera.EnableCamera(false);
  }
  SetReg(QEL_REG_CAMERA_EN, 0);
}

bool Qel::CameraNamed() const {
  const std::string& name = mConfig.Array().Camera().UsbName;
  return !name.empty() && name != QelConfigXml::kNotFound;
}

void Qel::UpdateCameraProperties() {
  uint32_t resolution = 0, format = 0, colour = 0, jpeg = 0, png = 0;
  mCamera.GetProperties(&resolution, &format, &colour, &jpeg, &png);
  SetReg(QEL_REG_RES_CODE, resolution);
  SetReg(QEL_REG_IMAGE_FORMAT, format);
  SetReg(QEL_REG_COLOR_MODE, colour);
  SetReg(QEL_REG_JPG_COMPRESSION, jpeg);
  SetReg(QEL_REG_PNG_COMPRESSION, png);
}

void Qel::UpdateCameraSettings() {
  QelConfigCameraPropertyArray& properties = mConfig.Array().Camera().Properties();
  for (int i = 0; i < QEL_NUM_CAMERA_PROPERTIES; ++i) {
    const uint32_t id = properties.IndexToPropertyLookup(i);
    properties.SetPropertyValueRaw(id, mCamera.GetCameraPropertyValue(id));
  }
}

void Qel::UpdateImageExtents() {
  uint32_t width = 0, height = 0, maxBytes = 0;
  mCamera.GetExtents(&width, &height, &maxBytes);
  SetReg(QEL_REG_PIX_X, width);
  SetReg(QEL_REG_PIX_Y, height);
  SetReg(QEL_REG_MAX_IMAGE, maxBytes);
}

void Qel::UpdateCameraCalibration(const uint64_t* values, uint32_t count) {
  std::vector<double> doubles(count);
  for (uint32_t i = 0; i < count; ++i) doubles[i] = std::bit_cast<double>(values[i]);
  mCamera.UpdateCalibration(doubles.data(), count);
}

// ---------------------------------------------------------------- registers

uint32_t Qel::RegisterRead(uint32_t reg) {
  LoadSingleRegister(static_cast<uint8_t>(reg));
  return Reg(reg);
}

void Qel::RegisterRead(uint32_t reg, uint32_t* value, uint32_t* valid) {
  if (reg >= QEL_REG_NUM_MICS) {
    *value = Reg(reg);
    *valid = 1;
    return;
  }
  bool answered = false;
  mIo->RegisterRead(static_cast<uint8_t>(reg), value, &answered);
  *valid = answered ? 1 : 0;
  if (answered && reg == QEL_REG_INIT_SKIP) {
    // The device counts samples; the client counts frames. A frame size of
    // 0 (no microphones) leaves the count as the device has it.
    const uint64_t frameSize = uint64_t{Reg(QEL_REG_NUM_MICS)} * Reg(QEL_REG_BLOCKSIZE);
    if (frameSize != 0) *value = static_cast<uint32_t>(*value / frameSize);
  }
}

void Qel::RegisterWrite(uint32_t reg, uint32_t value) {
  const uint32_t stored = RegisterPreWrite(reg, value);
  SetReg(reg, stored);
  if (reg < QEL_REG_NUM_MICS) mIo->RegisterWrite(static_cast<uint8_t>(reg), stored);
  RegisterPostWrite(reg, stored);
}

void Qel::WriteRegisterValue(uint32_t reg) { RegisterWrite(reg, Reg(reg)); }

void Qel::SendRegister(uint8_t reg) { mIo->RegisterWrite(reg, Reg(reg)); }

void Qel::UpdateRegistersFromConfig() {
  for (uint8_t reg : kConfigRegisters) WriteRegisterValue(reg);
  if (Reg(QEL_REG_FFT_WINDOW) == 1) {
    const QelConfigFdSettings& fd = mConfig.Settings().Fd();
    mIo->SetFftCustomWindow(fd.WindowCoeff(), fd.NumWindowCoeff());
  }
}

void Qel::SetImagePropertyValue(uint32_t reg, uint32_t value) {
  QelConfigCameraPropertyArray& properties = mConfig.Array().Camera().Properties();
  properties.SetPropertyValueRaw(properties.GetPropertyFromRegNumber(reg), value / 100.0);
}

void Qel::ApplyImagePropertyValue(uint32_t reg) {
  const QelConfigCameraPropertyArray& properties = mConfig.Array().Camera().Properties();
  const uint32_t id = properties.GetPropertyFromRegNumber(reg);
  mCamera.SetCameraPropertyValue(id, properties.GetPropertyValueRaw(id));
}

// ---------------------------------------------------------------- commands

void Qel::CommandWrite(uint8_t command) {
  if (command == kCommandStart) {
    ValidateCalibration();
    mIo->PreStart();
    mLogs.PreAlign();
    mStatus.SetBits(QEL_STATUS_API_IO);
    mStatus.ClearBits(QEL_STATUS_OVERFLOW | QEL_STATUS_QEL_OVERFLOW);
    LogStatusMessage(
        "CommandWrite: Setting QEL_STATUS_API_IO, Clearing QEL_STATUS_OVERFLOW, QEL_STATUS_QEL_OVERFLOW");
  } else if (command == kCommandStop) {
    mStatus.ClearBits(QEL_STATUS_API_IO);
    LogStatusMessage("CommandWrite: Clearing QEL_STATUS_API_IO");
    mLogs.StopLogging(kLogsStoppedWithAcquisition);
  }
  mIo->CommandWrite(command);
}

void Qel::ValidateCalibration() const {
  if (Reg(QEL_REG_CAL_EN) != 0 && (Reg(kRegCalibrationFlags) & kCalibrationLoaded) == 0) {
    QelThrow(QEL_ERR_NOT_CALIBRATED);
  }
}

void Qel::Flush() {
  if (IsConnected()) mIo->Flush();
}

void Qel::FlushTx() {
  if (!IsConnected()) return;
  mService.FlushDllChannels();
  mIo->FlushTx();
}

void Qel::FirmwareReset() { mFt.ToggleSyncFifo(mHandle); }

void Qel::SetPowerState(bool on) {
  if (!on) {
    Close();
    Unload();
  }
  switch (mConfig.Array().Controller().ControllerKind) {
    case 1: mFt.SetPowerState_S01(mHandle, on); break;
    case 2: mFt.SetPowerState_S02(mHandle, on); break;
    default: QelThrow(QEL_ERR_DEFAULT_CASE);
  }
}

// ---------------------------------------------------------------- flash

void Qel::ValidateFlashAddr(uint32_t address, uint32_t region) const {
  if (region == QEL_FLASH_REGION_INTERNAL) QelThrow(QEL_ERR_FLASH_NO_ACCESS);
  QelValidateFlashAddr(address, region, mStore.FlashBase());
}

void Qel::FlashReadPage(uint32_t address, uint8_t* page, uint32_t region) {
  ValidateFlashAddr(address, region);
  mIo->FlashReadPage(address, std::span<uint8_t, QEL_FLASH_PAGE_BYTES>(page, QEL_FLASH_PAGE_BYTES));
}

void Qel::FlashReadSubsector(uint32_t address, uint8_t* subsector, uint32_t region) {
  ValidateFlashAddr(address, region);
  mIo->FlashReadSubsector(address,
                          std::span<uint8_t, QEL_FLASH_SUBSECTOR_BYTES>(subsector, QEL_FLASH_SUBSECTOR_BYTES));
}

void Qel::FlashEraseSubsector(uint32_t address, uint32_t region) {
  ValidateFlashAddr(address, region);
  mIo->FlashEraseSubsector(address);
}

void Qel::FlashWriteSubsector(uint32_t address, const uint8_t* data, uint32_t region) {
  ValidateFlashAddr(address, region);
  mIo->FlashEraseSubsector(address);
  mIo->FlashWriteSubsector(address,
                           std::span<const uint8_t, QEL_FLASH_SUBSECTOR_BYTES>(data, QEL_FLASH_SUBSECTOR_BYTES));
}

void Qel::FlashReadSubsectorInternal(uint32_t address, uint8_t* subsector) {
  if (mStore.FlashBase() == 0) QelThrow(QEL_ERR_FLASH_NO_ACCESS);
  mIo->FlashReadSubsector(address,
                          std::span<uint8_t, QEL_FLASH_SUBSECTOR_BYTES>(subsector, QEL_FLASH_SUBSECTOR_BYTES));
}

void Qel::FlashWriteSubsectorInternal(uint32_t address, const uint8_t* data) {
  if (mStore.FlashBase() == 0) QelThrow(QEL_ERR_FLASH_NO_ACCESS);
  mIo->FlashEraseSubsector(address);
  mIo->FlashWriteSubsector(address,
                           std::span<const uint8_t, QEL_FLASH_SUBSECTOR_BYTES>(data, QEL_FLASH_SUBSECTOR_BYTES));
}

bool Qel::VerifyBackupFlash() const {
  if (mConfig.Array().Controller().ControllerKind == 2) return true;
  LogErrorMessage("Operation requires Series-02 device");
  return false;
}

bool Qel::FlashSelect(uint32_t id) {
  if (!VerifyBackupFlash()) return false;
  LogSystemMessage("Selecting flash: id=", id);
  mFt.SelectFlash(mHandle, id);
  const uint32_t measured = mFt.GetFlashId(mHandle);
  if (measured == id) return true;
  LogErrorMessage("FlashSelect - unable to verify selection. target id, measured id = ", id, measured);
  std::printf("Unable to verify flash selection: target id = %d, measured id = %d\n", static_cast<int>(id),
              static_cast<int>(measured));
  std::fflush(stdout);
  return false;
}

void Qel::FlashSelectEx(uint32_t id) {
  if (!FlashSelect(id)) QelThrow(0);
}

// ------------------------------------------------------- flash maintenance
// The flash store does the writing; the device decides what is written and
// whether the backup chip is there for the whole-area operations.

void Qel::InitializeQel(const std::string& model, const std::string& serial, const std::string& description) {
  QelTraceScope trace(kTraceInitializeQel);
  // A new configuration in format 2, from an empty block table.
  mConfig.Array().Controller().FlashFormat = 2;
  TQelBlockPtr table[QEL_FLASH_V2_ENTRIES] = {};
  mStore.InstallHeaderBlock(table, QEL_FLASH_V2_ENTRIES);
  mStore.InitializeMicrophoneBlocks(table);
  mStore.InstallQelInfoBlock(table, model, serial, description);
  mStore.InitializeArrayInfoBlock(table);
  mStore.InitializeCameraInfoBlock(table);
}

void Qel::InitializeArray(const std::string& model, const std::string& serial, const std::string& description,
                          const std::string& variant) {
  mStore.InitializeArray_V2(model, serial, description, variant);
}

bool Qel::FlashConfig() { return VerifyBackupFlash() && mStore.UpdateConfig(); }

void Qel::FlashRestore() {
  if (VerifyBackupFlash()) mStore.RestoreFromReference();
}

void Qel::FlashUpgrade() {
  if (VerifyBackupFlash()) mStore.UpgradeProgram();
}

void Qel::RestoreFactoryCalibration() { mStore.RestoreFactoryCalibration(); }
