// The configuration of one device: its register image, the identity of its
// array (controller, microphones, camera) and its TD and FD settings. Every
// member refers to this configuration's own register image, so a
// configuration is neither copied nor moved.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/config/config_array.h"
#include "common/config/config_registers.h"
#include "common/config/config_settings.h"

class QelConfigXmlIndex;

class QelConfig {
 public:
  QelConfig() : mArray(mRegisters), mSettings(mRegisters) {}
  QelConfig(const QelConfig&) = delete;
  QelConfig& operator=(const QelConfig&) = delete;

  QelConfigRegisters& Registers() { return mRegisters; }
  const QelConfigRegisters& Registers() const { return mRegisters; }
  QelConfigArray& Array() { return mArray; }
  const QelConfigArray& Array() const { return mArray; }
  QelConfigSettings& Settings() { return mSettings; }
  const QelConfigSettings& Settings() const { return mSettings; }

  // The content of this configuration's numbered Array element: identity,
  // controller, Settings (with the camera), MicrophonePcb.
  std::string ToXml() const;
  std::string XmlAddSettings() const;
  // Reads the configuration below prefix ("...|Array<i>|"): the settings
  // part of the mode, then in mode 1 the identity, controller, camera and
  // microphones, and InfoCheck.
  void FromXml(const std::string& prefix, const QelConfigXmlIndex& xml, uint32_t mode);
  // Mode 1: the calibration coefficients; mode 2: sample rate, block size,
  // TD and FD settings, calibration switch, in this order. prefix ends in
  // "Settings|".
  void XmlGetSettings(const std::string& prefix, const QelConfigXmlIndex& xml, uint32_t mode);

 private:
  // Declared first: the members below are bound to it.
  QelConfigRegisters mRegisters;
  QelConfigArray mArray;
  QelConfigSettings mSettings;
};
