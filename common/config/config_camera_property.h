// One adjustable image property of a device's webcam (brightness, contrast,
// ...). Its value lives only in its register of the register image, as a
// signed 32-bit integer equal to the value times 100 truncated toward zero;
// the word 0x77777777 means that no value has been chosen. Its range comes
// from the device flash.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "common/config/camera_property_record.h"
#include "common/config/config_registers.h"

class QelConfigXmlIndex;

// The seven properties in index order: register, OpenCV capture-property id,
// name.
struct QelCameraPropertyDef {
  uint32_t reg;
  uint32_t propertyId;
  const char* name;
};
inline constexpr QelCameraPropertyDef QEL_CAMERA_PROPERTIES[] = {
    {QEL_REG_BRIGHTNESS, 10, "Brightness"}, {QEL_REG_CONTRAST, 11, "Contrast"}, {QEL_REG_SATURATION, 12, "Saturation"},
    {QEL_REG_HUE, 13, "Hue"},               {QEL_REG_GAMMA, 22, "Gamma"},       {QEL_REG_SHARPNESS, 20, "Sharpness"},
    {QEL_REG_GAIN, 14, "Gain"},
};
inline constexpr int QEL_NUM_CAMERA_PROPERTIES = 7;
static_assert(std::size(QEL_CAMERA_PROPERTIES) == QEL_NUM_CAMERA_PROPERTIES);

// The register word of a property value: value x 100 truncated toward zero.
// A value that is not finite, or whose product lies outside the signed 32-bit
// range, gives the unset word 0x77777777: no value is chosen for it.
uint32_t QelCameraValueToRegister(double value);
// The same for a value read back from a configuration text, which carries
// the register's hundredths exactly in decimal: a hundredfold within binary
// rounding of a whole number is that number (127.49 x 100 computes as
// 12748.999..., and truncation alone would store 12748). Any other value is
// truncated as above.
uint32_t QelCameraTextValueToRegister(double value);

class QelConfigCameraProperty {
 public:
  // Range 0.0 to 100.0; the register is set to 0x77777777 through RegisterSet.
  QelConfigCameraProperty(QelConfigRegisters& registers, uint32_t reg, uint32_t propertyId);
  QelConfigCameraProperty(const QelConfigCameraProperty&) = delete;
  QelConfigCameraProperty& operator=(const QelConfigCameraProperty&) = delete;

  // The register as a signed number / 100.0; an unset register gives
  // 2004318071.0 (the unset word itself).
  double DecodedValue() const;
  double GetRaw() const { return DecodedValue(); }
  // The value in percent of the range, 0 to 100 (truncated), or 0x77777777
  // when unset.
  uint32_t GetPct() const;
  // Register := value x 100 truncated (QelCameraValueToRegister).
  void SetRaw(double value);
  // Above 100: the register becomes unset; otherwise the value at that
  // percentage of the range is stored as by SetRaw.
  void SetPct(uint32_t percent);
  uint32_t GetRegisterValue() const;

  // Minimum and maximum := the record's floats; its id is not checked here.
  void AddRange(const TQelCameraProperty& record);
  // Minimum and maximum as 64-bit values (as a configuration text gives them).
  void SetRange(double minimum, double maximum);
  // The property id (16 bits), minimum and maximum as 32-bit floats (a bound
  // beyond the float range becomes the infinity of its sign).
  TQelCameraProperty Range() const;
  // "Brightness", ... for the property id; "unknown code: <id>" for an id that
  // names no property.
  std::string Name() const;

  // The container named by the property's name with Value (decoded value),
  // Min and Max.
  std::string ToXml() const;
  // Value (the unset value as written stores 0x77777777), Min and Max below
  // prefix + Name().
  void FromXml(const std::string& prefix, const QelConfigXmlIndex& xml);

  double Minimum() const { return mMinimum; }
  double Maximum() const { return mMaximum; }
  uint32_t RegisterNumber() const { return mRegister; }
  uint32_t PropertyId() const { return mPropertyId; }

 private:
  QelConfigRegisters& mRegisters;
  double mMinimum = 0.0;
  double mMaximum = 100.0;
  uint32_t mRegister;
  uint32_t mPropertyId;
};
