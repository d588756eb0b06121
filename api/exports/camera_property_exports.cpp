// Camera exports: the seven image properties in percent of their range (by
// capture-property id, by name, or by property code 200 to 206) and in raw
// units (by code), and the camera resolution read from the copy.
#include "api/exports/export_frame.h"
#include "api/exports/register_access.h"
#include "api/include/QelApi.h"
#include "common/config/camera_resolution.h"
#include "common/config/register_map.h"

namespace {

// Capture-property ids (the capture library's numbering).
constexpr uint32_t kBrightness = 10;
constexpr uint32_t kContrast = 11;
constexpr uint32_t kSaturation = 12;
constexpr uint32_t kHue = 13;
constexpr uint32_t kGain = 14;
constexpr uint32_t kSharpness = 20;
constexpr uint32_t kGamma = 22;

// Property codes 200 to 206 in code order; gain, sharpness and gamma are
// not in register order.
constexpr uint32_t kFirstCode = 200;
constexpr uint32_t kIdOfCode[] = {kBrightness, kContrast, kSaturation, kHue, kGain, kSharpness, kGamma};
constexpr uint32_t kNoProperty = 0xFFFF;
constexpr uint32_t kMaxPercent = 100;

uint32_t IdOfCode(uint32_t code) {
  const uint32_t i = code - kFirstCode;  // wraps below 200
  return i < std::size(kIdOfCode) ? kIdOfCode[i] : kNoProperty;
}

// The property id of a code; another code fails with 0x23200212.
uint32_t RequireCode(uint32_t code) {
  const uint32_t id = IdOfCode(code);
  if (id == kNoProperty) QelThrow(QEL_ERR_INVALID_PARAMETER);
  return id;
}

void SetPercent(uint32_t id, uint32_t percent) {
  PassGate(QEL_GATE_OPEN);
  QelApi().SetCameraPropertyValuePct(0, id, percent);
}

uint32_t NamedSet(const char* entry, uint32_t id, uint32_t percent) {
  ErrorSetCaller(entry);
  return Qel00000070(id, percent);
}

uint32_t NamedGet(const char* entry, uint32_t id, uint32_t* percent) {
  ErrorSetCaller(entry);
  return Qel00000071(id, percent);
}

}  // namespace

// By capture-property id; a percentage above 100 makes the property unset.
QEL_EXPORT uint32_t Qel00000070(uint32_t id, uint32_t percent) {
  return RunExport(nullptr, [=] { SetPercent(id, percent); });
}

QEL_EXPORT uint32_t Qel00000071(uint32_t id, uint32_t* percent) {
  return RunExport(nullptr, [=] {
    RequirePointer(percent);
    PassGate(QEL_GATE_OPEN);
    *percent = QelApi().GetCameraPropertyValuePct(0, id);
  });
}

QEL_EXPORT uint32_t QelSetImageBrightness(uint32_t p) { return NamedSet("QelSetImageBrightness", kBrightness, p); }
QEL_EXPORT uint32_t QelSetImageContrast(uint32_t p) { return NamedSet("QelSetImageContrast", kContrast, p); }
QEL_EXPORT uint32_t QelSetImageSaturation(uint32_t p) { return NamedSet("QelSetImageSaturation", kSaturation, p); }
QEL_EXPORT uint32_t QelSetImageHue(uint32_t p) { return NamedSet("QelSetImageHue", kHue, p); }
QEL_EXPORT uint32_t QelSetImageGain(uint32_t p) { return NamedSet("QelSetImageGain", kGain, p); }
QEL_EXPORT uint32_t QelSetImageSharpness(uint32_t p) { return NamedSet("QelSetImageSharpness", kSharpness, p); }
QEL_EXPORT uint32_t QelSetImageGamma(uint32_t p) { return NamedSet("QelSetImageGamma", kGamma, p); }
QEL_EXPORT uint32_t QelGetImageBrightness(uint32_t* p) { return NamedGet("QelGetImageBrightness", kBrightness, p); }
QEL_EXPORT uint32_t QelGetImageContrast(uint32_t* p) { return NamedGet("QelGetImageContrast", kContrast, p); }
QEL_EXPORT uint32_t QelGetImageSaturation(uint32_t* p) { return NamedGet("QelGetImageSaturation", kSaturation, p); }
QEL_EXPORT uint32_t QelGetImageHue(uint32_t* p) { return NamedGet("QelGetImageHue", kHue, p); }
QEL_EXPORT uint32_t QelGetImageGain(uint32_t* p) { return NamedGet("QelGetImageGain", kGain, p); }
QEL_EXPORT uint32_t QelGetImageSharpness(uint32_t* p) { return NamedGet("QelGetImageSharpness", kSharpness, p); }
QEL_EXPORT uint32_t QelGetImageGamma(uint32_t* p) { return NamedGet("QelGetImageGamma", kGamma, p); }

// By property code; here a percentage above 100 is refused.
QEL_EXPORT uint32_t QelSetImageProperty(uint32_t code, uint32_t percent) {
  return RunExport("QelSetImageProperty", [=] {
    const uint32_t id = RequireCode(code);
    if (percent > kMaxPercent) QelThrow(QEL_ERR_PARAM_OUT_OF_RANGE);
    SetPercent(id, percent);
  });
}

QEL_EXPORT uint32_t QelGetImageProperty(uint32_t code, uint32_t* percent) {
  uint32_t id = kNoProperty;
  const uint32_t result = RunExport("QelGetImageProperty", [&] {
    ErrorClear();
    id = RequireCode(code);
  });
  return result != 0 ? result : Qel00000071(id, percent);
}

// Raw units: the register holds the value x 100.
QEL_EXPORT uint32_t Qel00000228(uint32_t code, double value) {
  return RunExport("Qel00000228", [=] {
    const uint32_t id = RequireCode(code);
    PassGate(QEL_GATE_OPEN);
    QelApi().SetCameraPropertyValueRaw(0, id, value);
  });
}

QEL_EXPORT uint32_t Qel00000229(uint32_t code, double* value) {
  return RunExport(nullptr, [=] {
    const uint32_t id = RequireCode(code);
    RequirePointer(value);
    PassGate(QEL_GATE_OPEN);
    *value = QelApi().GetCameraPropertyValueRaw(0, id);
  });
}

QEL_EXPORT uint32_t QelGetCameraResolutionEx(uint32_t* width, uint32_t* height, uint32_t* code) {
  return RunExport("QelGetCameraResolution", [=] {
    RequirePointer(width);
    RequirePointer(height);
    RequirePointer(code);
    *width = 0;
    *height = 0;
    if (__ConfigRead(QEL_REG_RES_CODE, code, 0) != 0) return;  // its code is the result
    const auto size = QelCameraResolutionOfCode(*code);
    if (!size) QelThrow(QEL_ERR_INVALID_PARAMETER);
    *width = size->width;
    *height = size->height;
  });
}

QEL_EXPORT uint32_t QelGetCameraResolution(uint32_t* code) {
  uint32_t width = 0;
  uint32_t height = 0;
  return QelGetCameraResolutionEx(&width, &height, code);
}
