// Identity of the controller board of one device configuration. Its firmware
// version is register 1 of the register image.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/config/config_registers.h"

class QelConfigXmlIndex;

// Flash layout not yet read from the device.
inline constexpr uint32_t QEL_FLASH_FORMAT_UNKNOWN = 0xFFFF;

class QelConfigController {
 public:
  explicit QelConfigController(QelConfigRegisters& registers) : mRegisters(registers) {}
  QelConfigController(const QelConfigController&) = delete;
  QelConfigController& operator=(const QelConfigController&) = delete;

  QelConfigRegisters& Registers() { return mRegisters; }
  const QelConfigRegisters& Registers() const { return mRegisters; }

  // The Controller element: texts, firmware version from register 1, flash
  // format, sample-rate family (register 72).
  std::string ToXml() const;
  // Texts, flash format and register 72 (which also selects the family's
  // first rate) below the configuration's prefix.
  void FromXml(const std::string& prefix, const QelConfigXmlIndex& xml);

  std::string Desc = "not found";
  std::string Model = "not found";
  std::string Sn = "-1";
  // 1 (layout V1) or 2 (layout V2) once the service has read the flash.
  uint32_t FlashFormat = QEL_FLASH_FORMAT_UNKNOWN;
  // 0 until the service enumerates the device; then 1 or 2 from its USB
  // description, which chooses how its power is switched.
  uint32_t ControllerKind = 0;

 private:
  QelConfigRegisters& mRegisters;
};
