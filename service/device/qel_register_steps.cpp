// The service's side of a register write: what happens before the value is
// stored (and what value is stored), and what follows once it is stored and
// sent. A step that fails before the store leaves the register unchanged.
#include "common/config/register_map.h"
#include "common/runtime/log.h"
#include "service/device/qel.h"

namespace {

bool IsImageProperty(uint32_t reg) { return reg >= QEL_REG_BRIGHTNESS && reg <= QEL_REG_GAIN; }

// Image formats whose compression registers 169 and 170 set.
constexpr uint32_t kCompressionJpeg = 1;
constexpr uint32_t kCompressionPng = 3;

}  // namespace

uint32_t Qel::RegisterPreWrite(uint32_t reg, uint32_t value) {
  if (IsImageProperty(reg)) {
    SetImagePropertyValue(reg, value);
    return Reg(reg);
  }
  switch (reg) {
    case QEL_REG_INIT_SKIP: {
      // The client counts frames, the device samples. A count the device
      // register cannot hold is refused rather than sent wrapped.
      const uint64_t samples = uint64_t{value} * Reg(QEL_REG_NUM_MICS) * Reg(QEL_REG_BLOCKSIZE);
      if (samples > UINT32_MAX) QelThrow(QEL_ERR_PARAM_OUT_OF_RANGE);
      return static_cast<uint32_t>(samples);
    }
    case QEL_REG_BLOCKSIZE:
    case QEL_REG_FD_BUFFER_FRAMES:
    case QEL_REG_TD_BUFFER_FRAMES:
      // Throws for a geometry the frame buffers cannot take: nothing stored.
      mIo->UpdateFrameBufferSettings(reg, value, Reg(QEL_REG_NUM_MICS));
      return value;
    case QEL_REG_RES_CODE: mCamera.SetResolution(value); return value;
    case QEL_REG_IMAGE_FORMAT: mCamera.SetFormat(value); return value;
    case QEL_REG_JPG_COMPRESSION: mCamera.SetCompression(kCompressionJpeg, value); return value;
    case QEL_REG_PNG_COMPRESSION: mCamera.SetCompression(kCompressionPng, value); return value;
    case QEL_REG_COLOR_MODE: mCamera.SetColorMode(value); return value;
    case QEL_REG_TEST_FREQ: mIo->SetTestSignal(value, Reg(QEL_REG_TEST_AMPL)); return value;
    case QEL_REG_TEST_AMPL: mIo->SetTestSignal(Reg(QEL_REG_TEST_FREQ), value); return value;
    default: return value;
  }
}

void Qel::RegisterPostWrite(uint32_t reg, uint32_t value) {
  if (IsImageProperty(reg)) {
    ApplyImagePropertyValue(reg);
    return;
  }
  switch (reg) {
    case QEL_REG_SKIP: mIo->UpdateFftObject(); return;
    case QEL_REG_FLASH_SELECT: mFt.SetStartupFlashId(value); return;
    // The sample rate's side effect chose a new rate code.
    case QEL_REG_SAMPLE_RATE: SendRegister(QEL_REG_SR_CODE); return;
    // The block size's side effect changed the format code.
    case QEL_REG_BLOCKSIZE:
      SendRegister(QEL_REG_FMT);
      mIo->UpdateFftObject();
      return;
    case QEL_REG_TD_EN:
    case QEL_REG_FD_EN: SendRegister(QEL_REG_FMT); return;
    case QEL_REG_CAMERA_EN:
      if (value == 1) {
        LogInfoMessage("Camera enabled.");
        const bool opened = mCamera.EnableCamera(true);
        if (!opened) SetReg(QEL_REG_CAMERA_EN, 0);
        SetReg(QEL_REG_CAMERA_ID, mCamera.GetCameraId());
        if (!opened) QelThrow(QEL_ERR_CAMERA_NOT_OPENED);
      } else {
        LogInfoMessage("Camera disabled.");
        if (!mCamera.EnableCamera(false)) QelThrow(QEL_ERR_CAMERA_NOT_OPENED);
      }
      return;
    case QEL_REG_CAMERA_ID: {
      const bool opened = mCamera.SetCameraId(value);
      SetReg(QEL_REG_CAMERA_EN, opened ? 1 : 0);
      SetReg(QEL_REG_CAMERA_ID, mCamera.GetCameraId());
      if (!opened) QelThrow(QEL_ERR_CAMERA_NOT_OPENED);
      UpdateImageExtents();
      UpdateCameraProperties();
      return;
    }
    case QEL_REG_RES_CODE:
    case QEL_REG_IMAGE_FORMAT:
    case QEL_REG_JPG_COMPRESSION:
    case QEL_REG_PNG_COMPRESSION: UpdateImageExtents(); return;
    case QEL_REG_CAMERA_CAL_EN: mCamera.EnableCalibration(value == 1); return;
    // No video-library switch here: always refused, the extents untouched.
    case QEL_REG_IMAGING_OPTION: mCamera.EnableLibAv(value);
    default: return;
  }
}
