// Identity of the microphone array of one device configuration, with its
// controller, microphones and camera.
#pragma once

#include <string>
#include <string_view>

#include "common/config/config_camera.h"
#include "common/config/config_controller.h"
#include "common/config/config_microphones.h"

class QelConfigXmlIndex;

class QelConfigArray {
 public:
  explicit QelConfigArray(QelConfigRegisters& registers)
      : mRegisters(registers), mController(registers), mMicrophones(registers), mCamera(registers) {}
  QelConfigArray(const QelConfigArray&) = delete;
  QelConfigArray& operator=(const QelConfigArray&) = delete;

  // Run at the end of every full read of a configuration: an array whose
  // serial number is missing ("not found") or unreadable in the flash ("bad
  // config value") takes the controller's identity, and its variant becomes
  // empty.
  void InfoCheck();

  // Model, Desc, Variant (only when it is not "not found"), Sn, then the
  // Controller element.
  std::string ToXml() const;
  // The four texts below the configuration's prefix, as found.
  void FromXml(const std::string& prefix, const QelConfigXmlIndex& xml);

  QelConfigRegisters& Registers() { return mRegisters; }
  const QelConfigRegisters& Registers() const { return mRegisters; }
  QelConfigController& Controller() { return mController; }
  const QelConfigController& Controller() const { return mController; }
  QelConfigMicrophones& Microphones() { return mMicrophones; }
  const QelConfigMicrophones& Microphones() const { return mMicrophones; }
  QelConfigCamera& Camera() { return mCamera; }
  const QelConfigCamera& Camera() const { return mCamera; }

  std::string Desc = "not found";
  std::string Model = "not found";
  std::string Sn = "-1";
  std::string Variant = "not found";

 private:
  QelConfigRegisters& mRegisters;
  QelConfigController mController;
  QelConfigMicrophones mMicrophones;
  QelConfigCamera mCamera;
};
