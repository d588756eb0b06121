#include "common/config_camera_property.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

namespace {

constexpr double kScale = 100.0;
constexpr uint32_t kPercentFull = 100;

// A double narrowed to float without leaving float's range: beyond it the
// result is the infinity of that sign (a bare conversion would be undefined).
float NarrowToFloat(double value) {
  if (value > FLT_MAX) return HUGE_VALF;
  if (value < -FLT_MAX) return -HUGE_VALF;
  return static_cast<float>(value);
}

}  // namespace

uint32_t QelCameraValueToRegister(double value) {
  const double scaled = std::trunc(value * kScale);
  // NaN fails both comparisons and lands here too.
  if (!(scaled >= static_cast<double>(INT32_MIN) && scaled <= static_cast<double>(INT32_MAX))) {
    return QEL_CAMERA_PROPERTY_UNSET;
  }
  return static_cast<uint32_t>(static_cast<int32_t>(scaled));
}

QelConfigCameraProperty::QelConfigCameraProperty(QelConfigRegisters& registers, uint32_t reg, uint32_t propertyId)
    : mRegisters(registers), mRegister(reg), mPropertyId(propertyId) {
  mRegisters.RegisterSet(mRegister, QEL_CAMERA_PROPERTY_UNSET);
}

double QelConfigCameraProperty::DecodedValue() const {
  const uint32_t word = GetRegisterValue();
  if (word == QEL_CAMERA_PROPERTY_UNSET) return static_cast<double>(QEL_CAMERA_PROPERTY_UNSET);
  return static_cast<int32_t>(word) / kScale;
}

uint32_t QelConfigCameraProperty::GetPct() const {
  if (GetRegisterValue() == QEL_CAMERA_PROPERTY_UNSET) return QEL_CAMERA_PROPERTY_UNSET;
  // With minimum == maximum the factor is infinite: a value above the range
  // gives +inf (100), one below -inf (0) and one equal to it 0 x inf = NaN,
  // which counts as 0 like every other NaN.
  const double percent = (DecodedValue() - mMinimum) * (kScale / (mMaximum - mMinimum));
  if (percent > kPercentFull) return kPercentFull;
  if (!(percent >= 0.0)) return 0;
  return static_cast<uint32_t>(percent);
}

void QelConfigCameraProperty::SetRaw(double value) { mRegisters.RegisterSet(mRegister, QelCameraValueToRegister(value)); }

void QelConfigCameraProperty::SetPct(uint32_t percent) {
  if (percent > kPercentFull) {
    mRegisters.RegisterSet(mRegister, QEL_CAMERA_PROPERTY_UNSET);
    return;
  }
  SetRaw(mMinimum + percent * ((mMaximum - mMinimum) / kScale));
}

uint32_t QelConfigCameraProperty::GetRegisterValue() const { return mRegisters.RegisterGet(mRegister); }

void QelConfigCameraProperty::AddRange(const TQelCameraProperty& record) { SetRange(record.minimum, record.maximum); }

void QelConfigCameraProperty::SetRange(double minimum, double maximum) {
  mMinimum = minimum;
  mMaximum = maximum;
}

TQelCameraProperty QelConfigCameraProperty::Range() const {
  TQelCameraProperty record{};
  record.propertyId = static_cast<uint16_t>(mPropertyId);
  record.minimum = NarrowToFloat(mMinimum);
  record.maximum = NarrowToFloat(mMaximum);
  return record;
}

std::string QelConfigCameraProperty::Name() const {
  for (const QelCameraPropertyDef& def : QEL_CAMERA_PROPERTIES) {
    if (def.propertyId == mPropertyId) return def.name;
  }
  char text[40];
  std::snprintf(text, sizeof text, "unknown code: %d", static_cast<int>(mPropertyId));
  return text;
}
