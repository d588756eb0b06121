// The webcam of one device configuration: its identity texts, its image log
// path and its seven property objects. The camera settings themselves are
// registers 160 to 216 of the register image (enabled 160, capture device
// index 161, resolution code 164, calibration 166, image format 168,
// compression 169 and 170, colour mode 171, frames per image 174, image size
// 208 and 209, properties 210 to 216).
#pragma once

#include <string>
#include <string_view>

#include "common/config/config_camera_property_array.h"

class QelConfigXmlIndex;

class QelConfigCamera {
 public:
  explicit QelConfigCamera(QelConfigRegisters& registers) : mRegisters(registers), mProperties(registers) {}
  QelConfigCamera(const QelConfigCamera&) = delete;
  QelConfigCamera& operator=(const QelConfigCamera&) = delete;

  QelConfigRegisters& Registers() { return mRegisters; }
  const QelConfigRegisters& Registers() const { return mRegisters; }
  QelConfigCameraPropertyArray& Properties() { return mProperties; }
  const QelConfigCameraPropertyArray& Properties() const { return mProperties; }

  // The Camera element: identity texts and its Settings.
  std::string ToXml() const;
  // Texts, camera registers and the seven properties below the
  // configuration's prefix.
  void FromXml(const std::string& prefix, const QelConfigXmlIndex& xml);

  // Identity, from the device flash (service) or the configuration text
  // (client library).
  std::string UsbName = "not found";
  std::string Mfg = "not found";
  std::string Model = "not found";
  std::string Sn = "-1";
  // Set by the service when a client names the image log.
  std::string ImageLogPath;

 private:
  QelConfigRegisters& mRegisters;
  QelConfigCameraPropertyArray mProperties;
};
