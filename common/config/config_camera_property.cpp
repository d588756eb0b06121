#include "common/config/config_camera_property.h"

#include <cmath>
#include <cstdio>

#include "common/runtime/numeric_conversions.h"

namespace {

constexpr double kScale = 100.0;
constexpr uint32_t kPercentFull = 100;

// The register word of a whole hundredfold; outside the signed 32-bit range
// (NaN included) the property is unset.
uint32_t RegisterOfHundredfold(double scaled) {
  if (!(scaled >= static_cast<double>(INT32_MIN) && scaled <= static_cast<double>(INT32_MAX))) {
    return QEL_CAMERA_PROPERTY_UNSET;
  }
  return static_cast<uint32_t>(static_cast<int32_t>(scaled));
}

}  // namespace

uint32_t QelCameraValueToRegister(double value) { return RegisterOfHundredfold(std::trunc(value * kScale)); }

uint32_t QelCameraTextValueToRegister(double value) {
  // Texts hold six decimals, so a hundredfold that is not whole differs from
  // the nearest whole number by at least 1e-4; binary rounding of any value
  // in the register's range stays far below the tolerance.
  constexpr double kTolerance = 1e-6;
  const double scaled = value * kScale;
  const double nearest = std::nearbyint(scaled);
  if (std::fabs(scaled - nearest) <= kTolerance) return RegisterOfHundredfold(nearest);
  return RegisterOfHundredfold(std::trunc(scaled));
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
  record.minimum = QelNarrowToFloat(mMinimum);
  record.maximum = QelNarrowToFloat(mMaximum);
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
