// QelApiInterface: the library's copy of the register image, the
// register-write rule, register reads from the service and the read
// information derived from the copy.
#include <string>

#include "api/exports/api_interface.h"
#include "common/config/register_map.h"
#include "common/runtime/log.h"

namespace {

// Settings registers refreshed from the service at open, 238 first since it
// decides whether the copy accepts block size 32. The service answers them
// from its configuration, which keeps the previous client's settings.
constexpr uint32_t kSettingsRegisters[] = {
    QEL_REG_CONFIG_DEBUG, QEL_REG_SAMPLE_RATE,  QEL_REG_BLOCKSIZE,       QEL_REG_TD_EN,
    QEL_REG_FD_EN,        QEL_REG_FFT_OVERLAP,  QEL_REG_FRAME_ORDER,     QEL_REG_TAKE,
    QEL_REG_SKIP,         QEL_REG_FD_BUFFER_FRAMES, QEL_REG_TD_BUFFER_FRAMES, QEL_REG_FFT_WINDOW,
    QEL_REG_CAL_EN,
};

// The identity registers read from the device at open, in this order.
constexpr uint32_t kIdentityRegisters[] = {QEL_REG_VHDL_REV, QEL_REG_VHDL_VER, QEL_REG_HW_TYPE, QEL_REG_LAST_MIC,
                                           QEL_REG_SLICE};

// Registers whose write changes the frame shape, the streams read or the
// order the library hands TD frames out in (the library transposes, so a
// new order holds from the next read, also for frames still buffered after
// a stop and in playback, where no start rebuilds the information).
bool ShapesFrames(uint32_t reg) {
  return reg == QEL_REG_BLOCKSIZE || reg == QEL_REG_TD_EN || reg == QEL_REG_FD_EN || reg == QEL_REG_FRAME_ORDER;
}

// What a write of one register changes in the copy, taken before the write
// so that a write the service refused can be undone. Port registers write
// a table element (the register keeps nothing) and hardware information is
// never stored: neither has a value to put back.
class RegisterUndo {
 public:
  RegisterUndo(const QelConfigRegisters& regs, uint32_t reg) : mReg(reg) {
    if (reg >= QEL_NUM_REGISTERS) return;
    switch (QelRegisterMapEntry(reg)->effect) {
      case QelRegisterEffect::Ignore:
      case QelRegisterEffect::CalCoeffPort:
      case QelRegisterEffect::MicCoordXPort:
      case QelRegisterEffect::MicCoordYPort:
      case QelRegisterEffect::CameraCalPort:
        return;
      case QelRegisterEffect::LogLevel:
        mValue = static_cast<uint32_t>(ErrorGetLoggingLevel());
        break;
      case QelRegisterEffect::LogTimestamp:
        mValue = static_cast<uint32_t>(ErrorGetLoggingTimestampFormat());
        break;
      case QelRegisterEffect::SampleRateFamily:
        // The family resets the rate to its first one: the rate goes back too.
        mValue = regs.RegisterGet(reg);
        mRate = regs.RegisterGet(QEL_REG_SAMPLE_RATE);
        mFamily = true;
        break;
      default:
        mValue = regs.RegisterGet(reg);
        break;
    }
    mRestorable = true;
  }

  // Puts the previous value back with its effects; a failure is logged, as
  // the caller reports the service's refusal.
  void Restore(QelConfigRegisters& regs) const {
    if (!mRestorable) return;
    try {
      regs.RegisterSet(mReg, mValue);
      if (mFamily) regs.RegisterSet(QEL_REG_SAMPLE_RATE, mRate);
      LogInfoMessage("Register write refused by the service; previous value kept. register, value =", mReg, mValue);
    } catch (QelErrorCode code) {
      LogErrorMessageQelError("Unable to restore the register after a refused write", code);
    }
  }

 private:
  uint32_t mReg;
  uint32_t mValue = 0;
  uint32_t mRate = 0;
  bool mFamily = false;
  bool mRestorable = false;
};

}  // namespace

void QelApiInterface::SetActiveDevice(uint16_t device) {
  if (device == mActiveDevice) return;
  mConfig.SetActiveDevice(device);
  mActiveDevice = device;
  if (!mLink.IsHandleOpen()) QelThrow(QEL_ERR_DEVICE_NOT_OPEN_LINK);
  mLink.SetActiveDevice(device);
}

uint32_t QelApiInterface::RegisterGet(uint32_t reg) const { return mConfig.Device().Registers().RegisterGet(reg); }

void QelApiInterface::RegisterSet(uint32_t reg, uint32_t value) { mConfig.Device().Registers().RegisterSet(reg, value); }

uint32_t QelApiInterface::ConfigRead(uint16_t device, uint32_t reg) {
  SetActiveDevice(device);
  return RegisterGet(reg);
}

void QelApiInterface::RegisterWrite(uint16_t device, uint32_t reg, uint32_t value) {
  SetActiveDevice(device);
  _RegisterWrite(reg, value);
}

void QelApiInterface::_RegisterWrite(uint32_t reg, uint32_t value) {
  QelConfigRegisters& regs = mConfig.Device().Registers();
  const RegisterUndo undo(regs, reg);
  regs.RegisterSet(reg, value);  // a refused value is not kept, and nothing is sent
  try {
    mLink.WriteRegister(reg, value);
  } catch (QelErrorCode) {
    if (mLink.LastReplyError() != 0) undo.Restore(regs);
    throw;
  }
  if (ShapesFrames(reg)) UpdateReadInfo();
}

void QelApiInterface::RegisterRead(uint16_t device, uint32_t reg, uint32_t* value, uint32_t* valid) {
  SetActiveDevice(device);
  _RegisterRead(reg, value, valid);
}

void QelApiInterface::_RegisterRead(uint32_t reg, uint32_t* value, uint32_t* valid) {
  mLink.ReadSingleRegister(reg, value, valid);
  if (*valid != 0) RegisterSet(reg, *value);
}

void QelApiInterface::UpdateSingleRegister(uint32_t reg) {
  uint32_t value = 0;
  uint32_t valid = 0;
  _RegisterRead(reg, &value, &valid);
}

void QelApiInterface::UpdateRegisters() {
  for (const uint32_t reg : kIdentityRegisters) UpdateSingleRegister(reg);
  // A device that reports LAST_MIC 0 has the count of its hardware type,
  // as the service counts it; reading the raw 0 would leave the copy with
  // one microphone and every frame size wrong.
  uint32_t lastMic = 0;
  if (RegisterGet(QEL_REG_LAST_MIC) == 0 && QelDefaultLastMic(RegisterGet(QEL_REG_HW_TYPE), &lastMic)) {
    RegisterSet(QEL_REG_LAST_MIC, lastMic);
  }
  if (RegisterGet(QEL_REG_VHDL_REV) < QEL_SLICE_MIN_VHDL_REV) RegisterSet(QEL_REG_SLICE, QEL_SLICE_FULL_SCALE);
  for (const uint32_t reg : kSettingsRegisters) {
    try {
      UpdateSingleRegister(reg);
    } catch (QelErrorCode code) {
      // A value the copy refuses keeps the copy's own; the open goes on.
      LogErrorMessageQelError("Settings register not taken from the service: " + std::to_string(reg), code);
    }
  }
}

void QelApiInterface::UpdateReadInfo() {
  const QelConfigRegisters& regs = mConfig.Device().Registers();
  const auto reg = [&regs](uint32_t r) { return regs.RegisterGet(r); };
  const uint32_t framesPerImage = reg(QEL_REG_CAMERA_EN) == 1 ? reg(QEL_REG_NFRAMES) : 0;

  mTdInfo.enabled = reg(QEL_REG_TD_EN) == 1 ? 1 : 0;
  mTdInfo.channel = QEL_CHANNEL_TD;
  mTdInfo.frameSize = regs.FrameSize();
  mTdInfo.bufferFrames = reg(QEL_REG_TD_BUFFER_FRAMES);
  mTdInfo.skip = reg(QEL_REG_SKIP);
  mTdInfo.take = reg(QEL_REG_TAKE);
  mTdInfo.framesPerImage = framesPerImage;
  mTdInfo.transpose = reg(QEL_REG_FRAME_ORDER) == 1 ? 1 : 0;

  mFdInfo.enabled = reg(QEL_REG_FD_EN) == 1 ? 1 : 0;
  mFdInfo.channel = QEL_CHANNEL_FD;
  mFdInfo.frameSize = regs.FrameSize();
  mFdInfo.bufferFrames = reg(QEL_REG_FD_BUFFER_FRAMES);
  mFdInfo.skip = 0;
  mFdInfo.take = 0;
  mFdInfo.framesPerImage = framesPerImage;
  mFdInfo.transpose = 0;
  if (reg(QEL_REG_FFT_OVERLAP) == 1) mFdInfo.frameSize *= 2;
}
