// Setting exports: setters and getters of the acquisition and camera
// registers, any-register write and read, and the obsolete calls. Settings
// are answered from the library's copy of the register image; a setter
// tests its value, then writes the copy and the service through the
// register-write rule, whose gate follows the register.
#include "api/exports/export_frame.h"
#include "api/exports/register_access.h"
#include "api/include/QelApi.h"
#include "common/config/camera_resolution.h"
#include "common/config/register_map.h"

namespace {

// How a setter writes: a plain write returns the write's own result; an
// Ex write throws a failure on into the setter's frame, which records and
// logs it again.
enum class Write { Plain, Ex };

// The caller works out accepted beforehand, so a bad value is refused before the register's gate
// is tested and before anything is written. With the defaults a value goes to the write untested,
// and a refusal reads QEL_ERR_INVALID_PARAMETER.
uint32_t Setter(const char* entry, uint32_t reg, uint32_t value, Write write, bool accepted = true,
                QelErrorCode refusal = QEL_ERR_INVALID_PARAMETER) {
  return RunExport(entry, [=] {
    if (!accepted) QelThrow(refusal);
    if (write == Write::Ex) {
      __WriteRegisterEx(reg, value);
    } else {
      // The result can be dropped: the inner frame has already caught the failure and kept it as
      // the last error, which this setter's frame returns.
      __WriteRegister(reg, value);
    }
  });
}

// Needs no frame of its own, since __ConfigRead catches and returns the error. The name has to be
// recorded first because that inner frame is given none.
uint32_t Getter(const char* entry, uint32_t reg, uint32_t* out, uint32_t preset = 0) {
  ErrorSetCaller(entry);
  return __ConfigRead(reg, out, preset);
}

// Lies outside the values the flag and window type setters accept, so an output still holding it
// shows that nothing was read.
constexpr uint32_t kPresetFlag = 0xFFFFFFFF;
// Fills the low 16 bits only: after a failed read compare the id with 65535, not with kPresetFlag.
constexpr uint32_t kPresetCameraId = 0xFFFF;
// Frames the device takes or skips in a row: a 6-bit field.
constexpr uint32_t kMaxFrameCount = 63;
// Inclusive: 0 to 4 pass and 5 is refused.
constexpr uint32_t kMaxWindowType = 4;

// The value is unsigned, so a caller's -1 arrives as 4294967295 and fails the one comparison.
bool IsFlag(uint32_t v) { return v <= 1; }
// 0 and 63 both pass; 64 would need a seventh bit.
bool IsFrameCount(uint32_t v) { return v <= kMaxFrameCount; }

// Block sizes an application may choose; 32 is left to the any-register
// write with the debug register set.
bool IsBlockSize(uint32_t v) {
  // Powers of two only: 96 lies between two accepted sizes and is still refused, as is 4096.
  switch (v) {
    case 64: case 128: case 256: case 512: case 1024: case 2048: return true;
    default: return false;
  }
}

// JPG, BMP, PNG, TIFF and raw.
bool IsImageFormat(uint32_t v) { return (v >= 1 && v <= 4) || v == 9; }

// Grey and colour.
bool IsColorMode(uint32_t v) { return v == 1 || v == 16; }

// Both domains share one block size register, so the exports built on this overwrite each other:
// 256 set for the time domain and then 512 for the frequency domain leaves 512 for both.
uint32_t BlockSize(const char* entry, uint32_t v) {
  return Setter(entry, QEL_REG_BLOCKSIZE, v, Write::Plain, IsBlockSize(v));
}

// A value such as 2 is refused with QEL_ERR_INVALID_PARAMETER; a failed write is thrown on into
// the export's frame.
uint32_t FlagSetter(const char* entry, uint32_t reg, uint32_t v) {
  return Setter(entry, reg, v, Write::Ex, IsFlag(v));
}

// Refuses with another code than FlagSetter: a count of 64 gives QEL_ERR_PARAM_OUT_OF_RANGE.
uint32_t FrameCountSetter(const char* entry, uint32_t reg, uint32_t v) {
  return Setter(entry, reg, v, Write::Ex, IsFrameCount(v), QEL_ERR_PARAM_OUT_OF_RANGE);
}

}  // namespace

// Setters of registers that must not change while acquisition runs.
QEL_EXPORT uint32_t QelSetSampleRate(uint32_t rate) {
  // The rate is not compared with the list from QelGetSampleRateList here; any value goes on to
  // the write.
  return Setter("QelSetSampleRate", QEL_REG_SAMPLE_RATE, rate, Write::Plain);
}
QEL_EXPORT uint32_t QelSetBlockSize(uint32_t size) { return BlockSize("QelSetBlockSize", size); }
// Both domain forms record the name QelSetBlockSize, so the name of the last call does not tell
// which of them ran.
QEL_EXPORT uint32_t QelSetTimeDomainBlockSize(uint32_t size) { return BlockSize("QelSetBlockSize", size); }
QEL_EXPORT uint32_t QelSetFrequencyDomainBlockSize(uint32_t size) { return BlockSize("QelSetBlockSize", size); }
QEL_EXPORT uint32_t QelSetTimeDomainEnabled(uint32_t on) {
  return FlagSetter("QelSetTimeDomainEnabled", QEL_REG_TD_EN, on);
}
QEL_EXPORT uint32_t QelSetFrequencyDomainEnabled(uint32_t on) {
  return FlagSetter("QelSetFrequencyDomainEnabled", QEL_REG_FD_EN, on);
}
QEL_EXPORT uint32_t QelSetFrequencyDomainOverlapEnabled(uint32_t on) {
  return FlagSetter("QelSetFrequencyDomainOverlapEnabled", QEL_REG_FFT_OVERLAP, on);
}
QEL_EXPORT uint32_t QelSetFrequencyDomainWindowType(uint32_t type) {
  return Setter("QelSetFrequencyDomainWindowType", QEL_REG_FFT_WINDOW, type, Write::Ex, type <= kMaxWindowType);
}
QEL_EXPORT uint32_t QelSetTimeDomainFrameOrder(uint32_t order) {
  return FlagSetter("QelSetTimeDomainFrameOrder", QEL_REG_FRAME_ORDER, order);
}
QEL_EXPORT uint32_t QelSetTimeDomainTakeFrames(uint32_t n) {
  return FrameCountSetter("QelSetTimeDomainTakeFrames", QEL_REG_TAKE, n);
}
QEL_EXPORT uint32_t QelSetTimeDomainSkipFrames(uint32_t n) {
  return FrameCountSetter("QelSetTimeDomainSkipFrames", QEL_REG_SKIP, n);
}
QEL_EXPORT uint32_t QelSetTimeDomainFrameBufferSize(uint32_t frames) {
  // No range test at this level, so even 0 frames goes on to the write; the frequency-domain
  // buffer is treated alike.
  return Setter("QelSetTimeDomainFrameBufferSize", QEL_REG_TD_BUFFER_FRAMES, frames, Write::Plain);
}
QEL_EXPORT uint32_t QelSetFrequencyDomainFrameBufferSize(uint32_t frames) {
  return Setter("QelSetFrequencyDomainFrameBufferSize", QEL_REG_FD_BUFFER_FRAMES, frames, Write::Plain);
}
QEL_EXPORT uint32_t QelSetCameraEnabled(uint32_t on) { return FlagSetter("QelSetCameraEnabled", QEL_REG_CAMERA_EN, on); }
QEL_EXPORT uint32_t QelSetCameraId(uint32_t id) { return Setter("QelSetCameraId", QEL_REG_CAMERA_ID, id, Write::Plain); }
// A code is accepted when the lookup finds a resolution for it. The resolution found is not used
// further: the register receives the code, not a width or height.
QEL_EXPORT uint32_t QelSetCameraResolution(uint32_t code) {
  return Setter("QelSetCameraResolution", QEL_REG_RES_CODE, code, Write::Plain,
                QelCameraResolutionOfCode(code).has_value());
}
// Format 0 and the gap from 5 to 8 are refused before the write.
QEL_EXPORT uint32_t QelSetImageFormat(uint32_t format) {
  return Setter("QelSetImageFormat", QEL_REG_IMAGE_FORMAT, format, Write::Ex, IsImageFormat(format));
}
// The two modes are 1 and 16, so FlagSetter would not fit: it would let 0 through and refuse 16.
QEL_EXPORT uint32_t _QelSetImageColorMode(uint32_t mode) {
  return Setter("_QelSetImageColorMode", QEL_REG_COLOR_MODE, mode, Write::Ex, IsColorMode(mode));
}
QEL_EXPORT uint32_t QelSetJpgCompression(uint32_t value) {
  return Setter("QelSetJpgCompression", QEL_REG_JPG_COMPRESSION, value, Write::Plain);
}
QEL_EXPORT uint32_t QelSetPngCompression(uint32_t value) {
  return Setter("QelSetPngCompression", QEL_REG_PNG_COMPRESSION, value, Write::Plain);
}
// Goes to the API object's own call instead of the register-write rule, so no gate is chosen from
// a register and the idle gate has to be passed here. The count itself is not tested at this
// level.
QEL_EXPORT uint32_t QelSetFramesPerImage(uint32_t n) {
  return RunExport("QelSetFramesPerImage", [n] {
    PassGate(QEL_GATE_OPEN_IDLE);
    QelApi().SetFramesPerImage(0, n);
  });
}
QEL_EXPORT uint32_t Qel00000320(uint32_t chip) {
  return Setter("Qel00000320", QEL_REG_FLASH_SELECT, chip, Write::Plain);
}

// Registers that may change while acquisition runs.
QEL_EXPORT uint32_t Qel00000008(uint32_t on) { return FlagSetter("Qel00000008", QEL_REG_STATUS_EN, on); }
// Calibration on: the device's debug register off first, then calibration.
QEL_EXPORT uint32_t Qel00000011(uint32_t on) {
  return RunExport("Qel00000011", [on] {
    // Has to come before the subtraction below: with on = 2, the unsigned 1 - on would wrap to
    // 0xFFFFFFFF and be written.
    if (!IsFlag(on)) QelThrow(QEL_ERR_INVALID_PARAMETER);
    // The two registers get opposite values: on = 1 writes 0 here and 1 below, on = 0 writes 1
    // here and 0 below.
    __WriteRegisterEx(QEL_REG_DEBUG, 1 - on);
    // Reached only if the first write succeeded, because __WriteRegisterEx throws. A failure at
    // this step does not undo the first write.
    __WriteRegisterEx(QEL_REG_CAL_EN, on);
  });
}
QEL_EXPORT uint32_t Qel00000016(uint32_t on) { return FlagSetter("Qel00000016", QEL_REG_CAMERA_CAL_EN, on); }
// Any register; the copy refuses what it cannot hold.
QEL_EXPORT uint32_t Qel00000003(uint32_t reg, uint32_t value) {
  return Setter("Qel00000003", reg, value, Write::Plain);
}

// Getters, from the library's copy; a failure leaves the preset.
QEL_EXPORT uint32_t QelGetSampleRate(uint32_t* out) { return Getter("QelGetSampleRate", QEL_REG_SAMPLE_RATE, out); }
QEL_EXPORT uint32_t QelGetBlockSize(uint32_t* out) { return Getter("QelGetBlockSize", QEL_REG_BLOCKSIZE, out); }
// Reads the same register as QelGetBlockSize and records that export's name; the frequency-domain
// form does the same.
QEL_EXPORT uint32_t QelGetTimeDomainBlockSize(uint32_t* out) {
  return Getter("QelGetBlockSize", QEL_REG_BLOCKSIZE, out);
}
QEL_EXPORT uint32_t QelGetFrequencyDomainBlockSize(uint32_t* out) {
  return Getter("QelGetBlockSize", QEL_REG_BLOCKSIZE, out);
}
QEL_EXPORT uint32_t QelGetTimeDomainEnabled(uint32_t* out) {
  return Getter("QelGetTimeDomainEnabled", QEL_REG_TD_EN, out, kPresetFlag);
}
QEL_EXPORT uint32_t QelGetFrequencyDomainEnabled(uint32_t* out) {
  return Getter("QelGetFrequencyDomainEnabled", QEL_REG_FD_EN, out, kPresetFlag);
}
QEL_EXPORT uint32_t QelGetFrequencyDomainOverlapEnabled(uint32_t* out) {
  return Getter("QelGetFrequencyDomainOverlapEnabled", QEL_REG_FFT_OVERLAP, out, kPresetFlag);
}
QEL_EXPORT uint32_t QelGetFrequencyDomainWindowType(uint32_t* out) {
  return Getter("QelGetFrequencyDomainWindowType", QEL_REG_FFT_WINDOW, out, kPresetFlag);
}
// The last call's name reads QelGetTransposeEnabled after this export, not the name the
// application called.
QEL_EXPORT uint32_t QelGetTimeDomainFrameOrder(uint32_t* out) {
  return Getter("QelGetTransposeEnabled", QEL_REG_FRAME_ORDER, out, kPresetFlag);
}
// The preset 0 is also a legal count, so only the return code tells a failed read from a real 0.
// The same goes for the skip count.
QEL_EXPORT uint32_t QelGetTimeDomainTakeFrames(uint32_t* out) {
  return Getter("QelGetTimeDomainTakeFrames", QEL_REG_TAKE, out);
}
QEL_EXPORT uint32_t QelGetTimeDomainSkipFrames(uint32_t* out) {
  return Getter("QelGetTimeDomainSkipFrames", QEL_REG_SKIP, out);
}
// Records a name ending in NumFrames, unlike its frequency-domain counterpart, which records its
// own.
QEL_EXPORT uint32_t QelGetTimeDomainFrameBufferSize(uint32_t* out) {
  return Getter("QelGetTimeDomainFrameBufferNumFrames", QEL_REG_TD_BUFFER_FRAMES, out);
}
QEL_EXPORT uint32_t QelGetFrequencyDomainFrameBufferSize(uint32_t* out) {
  return Getter("QelGetFrequencyDomainFrameBufferSize", QEL_REG_FD_BUFFER_FRAMES, out);
}
QEL_EXPORT uint32_t QelGetCameraEnabled(uint32_t* out) {
  return Getter("QelGetCameraEnabled", QEL_REG_CAMERA_EN, out, kPresetFlag);
}
QEL_EXPORT uint32_t QelGetCameraId(uint32_t* out) {
  return Getter("QelGetCameraId", QEL_REG_CAMERA_ID, out, kPresetCameraId);
}
QEL_EXPORT uint32_t QelGetImageFormat(uint32_t* out) { return Getter("QelGetImageFormat", QEL_REG_IMAGE_FORMAT, out); }
QEL_EXPORT uint32_t _QelGetImageColorMode(uint32_t* out) {
  return Getter("_QelGetImageColorMode", QEL_REG_COLOR_MODE, out);
}
QEL_EXPORT uint32_t QelGetJpgCompression(uint32_t* out) {
  return Getter("QelGetJpgCompression", QEL_REG_JPG_COMPRESSION, out);
}
QEL_EXPORT uint32_t QelGetPngCompression(uint32_t* out) {
  return Getter("QelGetPngCompression", QEL_REG_PNG_COMPRESSION, out);
}
QEL_EXPORT uint32_t QelGetFramesPerImage(uint32_t* out) { return Getter("QelGetFramesPerImage", QEL_REG_NFRAMES, out); }
// A failed read leaves 0, so test the return code before sizing a buffer by this count.
QEL_EXPORT uint32_t QelGetMicrophoneCount(uint32_t* out) {
  return Getter("QelGetMicrophoneCount", QEL_REG_NUM_MICS, out);
}

// The register as the service reads it (device registers from the device).
QEL_EXPORT uint32_t Qel00000002(uint32_t reg, uint32_t* value, uint32_t* valid) {
  // Recorded here because the frame in __ReadRegister has no name. Unlike the getters, that
  // function sets no preset: after a null pointer or a refused gate, both outputs keep what the
  // caller had in them.
  ErrorSetCaller("Qel00000002");
  return __ReadRegister(reg, value, valid);
}

// n counts floats, not bytes, and coeffs has to hold that many. Only an empty window is refused
// here; the comparison with the block size is not made at this level.
QEL_EXPORT uint32_t QelSetFrequencyDomainWindowCoeff(const float* coeffs, uint32_t n) {
  return RunExport("QelSetFrequencyDomainWindowCoeff", [=] {
    RequirePointer(coeffs);
    if (n == 0) QelThrow(QEL_ERR_PARAM_OUT_OF_RANGE);
    PassGate(QEL_GATE_OPEN_IDLE);
    QelApi().InstallCustomFftWindow(0, coeffs, n);
  });
}

QEL_EXPORT uint32_t QelGetSampleRateList(uint32_t* list, uint32_t size, uint32_t* count) {
  return RunExport("QelGetSampleRateList", [=] {
    RequirePointer(list);
    RequirePointer(count);
    // Refused before count is written, so a size of 0 cannot be used to ask for the length. A size
    // of 1 can: a list too small fails with count set to the entries needed.
    if (size == 0) QelThrow(QEL_ERR_PARAM_OUT_OF_RANGE);
    *count = 0;
    // Count is already 0 at this point, so a refused gate leaves an empty list rather than the
    // caller's old number.
    PassGate(QEL_GATE_OPEN);
    QelApi().GetSampleRateList(0, list, size, count);
  });
}

// Obsolete calls: no gate, arguments ignored, the failure logged.
namespace {
// Throwing inside the frame, instead of returning the code directly, is what also makes it the
// last error and records the entry name.
uint32_t Obsolete(const char* entry, QelErrorCode code) {
  return RunExport(entry, [code] { QelThrow(code); });
}
}  // namespace

// This call and Qel00000022 answer with the flash format code, so a caller that tests for
// QEL_ERR_FUNCTION_OBSOLETE alone does not recognise them.
QEL_EXPORT uint32_t Qel00000020(void) { return Obsolete("Qel00000020", QEL_ERR_FLASH_FORMAT_INCOMPATIBLE); }
QEL_EXPORT uint32_t Qel00000022(void) { return Obsolete("Qel00000022", QEL_ERR_FLASH_FORMAT_INCOMPATIBLE); }
QEL_EXPORT uint32_t Qel00000024(void) { return Obsolete("Qel00000024", QEL_ERR_FUNCTION_OBSOLETE); }
QEL_EXPORT uint32_t Qel00000025(void) { return Obsolete("Qel00000025", QEL_ERR_FUNCTION_OBSOLETE); }
QEL_EXPORT uint32_t Qel00000026(void) { return Obsolete("Qel00000026", QEL_ERR_FUNCTION_OBSOLETE); }
QEL_EXPORT uint32_t Qel00000921(void) { return Obsolete("Qel00000921", QEL_ERR_FUNCTION_OBSOLETE); }
QEL_EXPORT uint32_t Qel00000922(void) { return Obsolete("Qel00000922", QEL_ERR_FUNCTION_OBSOLETE); }

// Records its own name, then runs Qel00000921 (which records its own).
QEL_EXPORT uint32_t Qel00000021(void) {
  // The name set here lasts only until the next line runs: afterwards the last call reads
  // Qel00000921, and the result is that call's QEL_ERR_FUNCTION_OBSOLETE.
  ErrorSetCaller("Qel00000021");
  return Qel00000921();
}
