// The configuration of one device: its register image, the identity of its
// array (controller, microphones, camera) and its TD and FD settings. Every
// member refers to this configuration's own register image, so a
// configuration is neither copied nor moved.
#pragma once

#include "common/config_array.h"
#include "common/config_registers.h"
#include "common/config_settings.h"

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

 private:
  // Declared first: the members below are bound to it.
  QelConfigRegisters mRegisters;
  QelConfigArray mArray;
  QelConfigSettings mSettings;
};
