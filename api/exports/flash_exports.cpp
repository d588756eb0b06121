// Flash access exports: calibration, microphone coordinates, camera data,
// the general-purpose and OEM areas, configuration subsectors, the
// configuration erase and the factory initialisation. Each runs the export
// frame: argument checks, the call gate, then device 0 of QEL.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "api/exports/export_frame.h"
#include "api/exports/flash_access.h"
#include "api/include/QelApi.h"
#include "service/flash/flash_block_header.h"

namespace {

constexpr uint16_t kDevice = 0;
constexpr uint32_t kCoordinateSign = 0x8000;
constexpr uint32_t kCoordinateMagnitude = 0x7FFF;
// A coordinate word holds x in its upper 16 bits and y in its lower 16.
constexpr uint32_t kHalfBits = 16;
constexpr float kCoordinateScale = 10.0f;  // 0.1 mm per unit

// Checks in list order, so the first pointer refused decides the error the caller sees.
void RequirePointers(std::initializer_list<const void*> pointers) {
  for (const void* p : pointers) RequirePointer(p);
}

// Callers run this before the gate, so a count of 0 is reported whatever state the device is in.
void RequireCount(uint32_t n) {
  if (n == 0) QelThrow(QEL_ERR_PARAM_OUT_OF_RANGE);
}

// One half of a coordinate word: bit 15 the sign, bits 0-14 the magnitude
// of the coordinate x 10, rounded half away from zero. A value the 15 bits
// cannot hold, or not finite, is refused rather than wrapped.
uint32_t CoordinateHalf(float x) {
  const float v = kCoordinateScale * x;
  // The finite test comes first because a comparison with NaN is false and would let it through.
  // The largest magnitude accepted for v is 32766.5, which rounds to 32767; an x of 3276.7 is
  // already refused.
  if (!std::isfinite(v) || std::fabs(static_cast<double>(v)) + 0.5 > kCoordinateMagnitude) {
    QelThrow(QEL_ERR_COORDINATE_RANGE);
  }
  // The half is added in double, away from zero: 1.25 becomes 12.5, then 13.0, and truncation
  // below leaves 13; -1.25 becomes -13.0.
  const auto r = static_cast<float>(v >= 0 ? static_cast<double>(v) + 0.5 : static_cast<double>(v) - 0.5);
  uint32_t half = static_cast<uint32_t>(std::trunc(std::fabs(r))) & kCoordinateMagnitude;
  // The sign sits beside the magnitude, not in two's complement: -13 is stored as 0x800D. A small
  // negative such as -0.04 gives 0x8000, a negative zero, which reads back equal to 0.
  if (r < 0) half |= kCoordinateSign;
  return half;
}

// Masks out everything above bit 15, so a caller may pass a whole coordinate word to get its lower
// half. 0x800D gives -1.3, so a coordinate of -1.25 comes back rounded to the 0.1 step.
float CoordinateOf(uint32_t half) {
  const auto magnitude = static_cast<float>(half & kCoordinateMagnitude);
  return ((half & kCoordinateSign) != 0 ? -magnitude : magnitude) / kCoordinateScale;
}

// Common body of both calibration reads; reg is the address register that selects the block. It
// must run inside RunExport, since its checks report by throwing.
void __ReadCalibration(uint32_t reg, double* coeffs, uint32_t n, uint32_t* read) {
  RequirePointers({coeffs, read});
  RequireCount(n);
  PassGate(QEL_GATE_OPEN_IDLE);
  QelApi().ReadCalibrationCoefficients(kDevice, reg, coeffs, n, read);
}

// Checks follow the parameter order, so with a zero n and a null written the count is the error
// reported.
void __WriteCalibration(uint32_t reg, double* coeffs, uint32_t n, uint32_t* written) {
  RequirePointer(coeffs);
  RequireCount(n);
  RequirePointer(written);
  PassGate(QEL_GATE_OPEN_IDLE);
  QelApi().WriteCalibrationCoefficients(kDevice, reg, coeffs, n, written);
}

// size is not checked here: a 0 goes on to the API object as given, unlike the counts of the
// calibration calls.
void __QelReadOemFlash(uint32_t selector, uint32_t code, uint8_t* buf, uint32_t size, uint32_t* n) {
  RequirePointers({buf, n});
  PassGate(QEL_GATE_OPEN_IDLE);
  QelApi().ReadOemFlash(kDevice, selector, code, buf, size, n);
}

void __QelWriteOemFlash(uint32_t selector, uint32_t code, uint8_t* data, uint32_t size, uint32_t* n) {
  RequirePointers({data, n});
  PassGate(QEL_GATE_OPEN_IDLE);
  QelApi().WriteOemFlash(kDevice, selector, code, data, size, n);
}

// No buffer size is passed, so the caller must provide room for a whole subsector, 4096 bytes.
// entry is the export's own name, handed on because two exports share this body.
uint32_t ReadSubsectorExport(const char* entry, uint32_t address, uint8_t* buf, uint32_t region) {
  return RunExport(entry, [&] {
    RequirePointer(buf);
    PassGate(QEL_GATE_OPEN_IDLE);
    QelApi().FlashReadSubsector(kDevice, address, buf, region);
  });
}

}  // namespace

QEL_EXPORT uint32_t Qel00000013(double* coeffs, uint32_t n, uint32_t* read) {
  return RunExport("Qel00000013", [&] { __ReadCalibration(QEL_REG_FLASH_CAL, coeffs, n, read); });
}
// Same path as the read above, but on the CAL0 block instead of CAL; the two write exports are
// paired in the same way.
QEL_EXPORT uint32_t Qel00000112(double* coeffs, uint32_t n, uint32_t* read) {
  return RunExport("Qel00000112", [&] { __ReadCalibration(QEL_REG_FLASH_CAL0, coeffs, n, read); });
}
QEL_EXPORT uint32_t Qel00000010(double* coeffs, uint32_t n, uint32_t* written) {
  return RunExport("Qel00000010", [&] { __WriteCalibration(QEL_REG_FLASH_CAL, coeffs, n, written); });
}
QEL_EXPORT uint32_t Qel00000110(double* coeffs, uint32_t n, uint32_t* written) {
  return RunExport("Qel00000110", [&] { __WriteCalibration(QEL_REG_FLASH_CAL0, coeffs, n, written); });
}
// There are no arguments to check, so the gate is the first step that can refuse the call.
QEL_EXPORT uint32_t Qel00000012(void) {
  return RunExport("Qel00000012", [] {
    PassGate(QEL_GATE_OPEN_IDLE);
    QelApi().RestoreFactoryCalibration(kDevice);
  });
}

QEL_EXPORT uint32_t Qel00000106(float* x, float* y, uint32_t n, uint32_t* written) {
  return RunExport("QelSetMicrophoneCoordinates", [&] {
    RequirePointers({x, y});
    RequireCount(n);
    RequirePointer(written);
    PassGate(QEL_GATE_OPEN_IDLE);
    *written = 0;
    // Tested before the vector is allocated, and it also keeps the byte count below, n x 4, at
    // 3840 or less. *written is already 0, so a refused call reports nothing written.
    if (n > QEL_FLASH_MAX_WORDS) QelThrow(QEL_ERR_FLASH_TOO_MUCH_DATA);
    std::vector<uint32_t> words(n);
    // Every pair is converted before the flash is touched, so one bad coordinate at any index
    // stops the call with the block unchanged. The shift binds tighter than the or: x 1.25 and y
    // -0.5 give 0x000D and 0x8005, packed as 0x000D8005.
    for (uint32_t i = 0; i < n; ++i) words[i] = CoordinateHalf(x[i]) << kHalfBits | CoordinateHalf(y[i]);
    uint32_t bytes = 0;
    QelApi().WriteFlashConfigSubsector(kDevice, QEL_REG_FLASH_MICS, reinterpret_cast<const uint8_t*>(words.data()),
                                       n * static_cast<uint32_t>(sizeof(uint32_t)), &bytes);
    *written = bytes / sizeof(uint32_t);
  });
}

QEL_EXPORT uint32_t QelGetMicrophoneCoordinates(float* x, float* y, uint32_t xSize, uint32_t ySize, uint32_t* xN,
                                                uint32_t* yN) {
  return RunExport("QelGetMicrophoneCoordinates", [&] {
    RequirePointers({x, y});
    RequireCount(xSize);
    RequireCount(ySize);
    RequirePointers({xN, yN});
    // Each word read fills one element in both arrays, so a single length has to hold for the two.
    if (xSize != ySize) QelThrow(QEL_ERR_PARAM_OUT_OF_RANGE);
    PassGate(QEL_GATE_OPEN_IDLE);
    *xN = 0;
    *yN = 0;
    QelApiInterface& api = QelApi();
    // The register read below names no device, so the active one is set first.
    api.SetActiveDevice(kDevice);
    // The smallest of the three limits wins: 64 microphones and arrays of 100 read 64 words,
    // arrays of 16 read 16. Taking xSize into the minimum keeps the request within the caller's
    // arrays.
    const uint32_t k = std::min({api.RegisterGet(QEL_REG_NUM_MICS), xSize, QEL_FLASH_MAX_WORDS});
    std::vector<uint32_t> words(k);
    uint32_t bytes = 0;
    api.ReadFlashConfigData(kDevice, QEL_REG_FLASH_MICS, reinterpret_cast<uint8_t*>(words.data()),
                            k * static_cast<uint32_t>(sizeof(uint32_t)), &bytes);
    // Counted from the bytes delivered, not from k, so a short read reports fewer pairs and leaves
    // the remaining elements untouched.
    const uint32_t pairs = bytes / sizeof(uint32_t);
    for (uint32_t i = 0; i < pairs; ++i) {
      x[i] = CoordinateOf(words[i] >> kHalfBits);
      // The word goes in unshifted because CoordinateOf ignores its upper half, which holds x.
      y[i] = CoordinateOf(words[i]);
    }
    *xN = pairs;
    *yN = pairs;
  });
}

QEL_EXPORT uint32_t Qel00000115(uint64_t* values, uint32_t n, uint32_t* written) {
  return RunExport("Qel00000115", [&] {
    RequirePointer(values);
    // Exactly four lengths are accepted; any other count is refused before the gate and never
    // reaches the device.
    if (n != 14 && n != 17 && n != 21 && n != 23) QelThrow(QEL_ERR_PARAM_OUT_OF_RANGE);
    RequirePointer(written);
    PassGate(QEL_GATE_OPEN_IDLE);
    QelApi().WriteCameraCalibration(kDevice, values, n, written);
  });
}
QEL_EXPORT uint32_t Qel00000116(double* values, uint32_t n, uint32_t* read) {
  return RunExport("Qel00000116", [&] {
    RequirePointers({values, read});
    RequireCount(n);
    PassGate(QEL_GATE_OPEN_IDLE);
    QelApi().ReadCameraCalibration(kDevice, values, n, read);
  });
}
// The camera identity and ranges are sub-blocks of the device's camera
// block: they are written with the device open, like every other block.
QEL_EXPORT uint32_t Qel00000222(const char* model, const char* maker, const char* serial, const char* usbName) {
  return RunExport("Qel00000222", [&] {
    // All four strings are required, but an empty one is not refused here.
    RequirePointers({model, maker, serial, usbName});
    PassGate(QEL_GATE_OPEN_IDLE);
    QelApi().InstallCameraInfo(kDevice, model, maker, serial, usbName);
  });
}
// One size serves all four buffers, so each of them must hold at least that many characters.
QEL_EXPORT uint32_t Qel00000225(char* model, char* maker, char* serial, char* usbName, uint32_t size) {
  return RunExport("Qel00000225", [&] {
    RequirePointers({model, maker, serial, usbName});
    RequireCount(size);
    // This read asks for the plain open gate, where the other camera exports ask for the open and
    // idle one.
    PassGate(QEL_GATE_OPEN);
    QelApi().GetCameraInfo(kDevice, model, maker, serial, usbName, size);
  });
}
// The three arrays must be non-null even when n is 0, because the pointers are checked without
// regard to n.
QEL_EXPORT uint32_t Qel00000223(uint32_t n, uint16_t* ids, float* min, float* max) {
  return RunExport("Qel00000223", [&] {
    RequirePointers({ids, min, max});
    PassGate(QEL_GATE_OPEN_IDLE);
    QelApi().InstallCameraRanges(kDevice, n, ids, min, max);
  });
}
QEL_EXPORT uint32_t Qel00000224(uint32_t n, uint32_t* count, uint16_t* ids, float* min, float* max) {
  return RunExport("Qel00000224", [&] {
    // count is required along with the arrays, as it is the only way the caller learns how many
    // ranges were returned.
    RequirePointers({count, ids, min, max});
    PassGate(QEL_GATE_OPEN_IDLE);
    QelApi().GetCameraRanges(kDevice, n, count, ids, min, max);
  });
}

// Selector and code are both fixed for this area, so the caller passes only the buffer; the
// exports for the other two areas take the selector from the caller.
QEL_EXPORT uint32_t Qel00000081(uint8_t* buffer, uint32_t size, uint32_t* n) {
  return RunExport("Qel00000081",
                   [&] { __QelReadOemFlash(QEL_OEM_SELECTOR_AREA0, QEL_OEM_CODE_AREA0, buffer, size, n); });
}
QEL_EXPORT uint32_t Qel00000080(uint8_t* buffer, uint32_t size, uint32_t* n) {
  return RunExport("Qel00000080",
                   [&] { __QelWriteOemFlash(QEL_OEM_SELECTOR_AREA0, QEL_OEM_CODE_AREA0, buffer, size, n); });
}
QEL_EXPORT uint32_t Qel00003202(uint32_t selector, uint8_t* buffer, uint32_t size, uint32_t* n) {
  return RunExport("Qel00003202", [&] { __QelReadOemFlash(selector, QEL_OEM_CODE_AREA1, buffer, size, n); });
}
// The numbering runs against the areas: exports ending in 02 use the code of area 1, and those
// ending in 01 the code of area 2. Read and write must keep the same pairing.
QEL_EXPORT uint32_t Qel00003201(uint32_t selector, uint8_t* buffer, uint32_t size, uint32_t* n) {
  return RunExport("Qel00003201", [&] { __QelReadOemFlash(selector, QEL_OEM_CODE_AREA2, buffer, size, n); });
}
QEL_EXPORT uint32_t Qel00003102(uint32_t selector, uint8_t* buffer, uint32_t size, uint32_t* n) {
  return RunExport("Qel00003102", [&] { __QelWriteOemFlash(selector, QEL_OEM_CODE_AREA1, buffer, size, n); });
}
QEL_EXPORT uint32_t Qel00003101(uint32_t selector, uint8_t* buffer, uint32_t size, uint32_t* n) {
  return RunExport("Qel00003101", [&] { __QelWriteOemFlash(selector, QEL_OEM_CODE_AREA2, buffer, size, n); });
}

QEL_EXPORT uint32_t Qel00000240(uint32_t address, uint8_t* buffer) {
  return ReadSubsectorExport("Qel00000240", address, buffer, QEL_FLASH_REGION_CONFIG);
}
// Differs from the export above only in the region it passes, which is the any region instead of
// the configuration one.
QEL_EXPORT uint32_t Qel00000250(uint32_t address, uint8_t* buffer) {
  return ReadSubsectorExport("Qel00000250", address, buffer, QEL_FLASH_REGION_ANY);
}
QEL_EXPORT uint32_t Qel00000201(uint32_t* format) {
  return RunExport("Qel00000201", [&] {
    // *format is not preset: when the gate or the query fails, the caller's variable keeps its old
    // value and only the return code tells.
    RequirePointer(format);
    PassGate(QEL_GATE_OPEN_IDLE);
    *format = QelApi().GetFlashFormat(kDevice);
  });
}
// confirm is passed on unexamined; this export does not judge it before the erase is requested.
QEL_EXPORT uint32_t Qel00000023(uint32_t confirm) {
  return RunExport("Qel00000023", [&] {
    PassGate(QEL_GATE_OPEN_IDLE);
    QelApi().FlashEraseConfig(kDevice, confirm);
  });
}

QEL_EXPORT uint32_t Qel00000100(const char* model, const char* serial, const char* description) {
  return RunExport("Qel00000100", [&] {
    RequirePointers({model, serial, description});
    // Unlike the other exports here, the initialisation asks for the closed gate, so it is not run
    // on a device that is already open. The calls below accordingly take no device number.
    PassGate(QEL_GATE_CLOSED_IDLE);
    QelApi().InitializeQel(model, serial, description);
  });
}
// Follows the same order as the export above, with variant as a fourth required string.
QEL_EXPORT uint32_t Qel00000101(const char* model, const char* serial, const char* description,
                                const char* variant) {
  return RunExport("Qel00000101", [&] {
    RequirePointers({model, serial, description, variant});
    PassGate(QEL_GATE_CLOSED_IDLE);
    QelApi().InitializeArray(model, serial, description, variant);
  });
}
