// The microphones of one device configuration: a view on the register image
// giving the calibration switch (register 68), the channel count (register
// 128), the calibration table and the two coordinate tables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/config/config_registers.h"

class QelConfigXmlIndex;

class QelConfigMicrophones {
 public:
  explicit QelConfigMicrophones(QelConfigRegisters& registers) : mRegisters(registers) {}
  QelConfigMicrophones(const QelConfigMicrophones&) = delete;
  QelConfigMicrophones& operator=(const QelConfigMicrophones&) = delete;

  QelConfigRegisters& Registers() { return mRegisters; }
  const QelConfigRegisters& Registers() const { return mRegisters; }

  uint32_t CalibrationEnabled() const { return mRegisters.RegisterGet(QEL_REG_CAL_EN); }
  uint32_t NumMics() const { return mRegisters.RegisterGet(QEL_REG_NUM_MICS); }
  QelConfigDwordArray& CalCoeff() { return mRegisters.CalCoeff(); }
  QelConfigDwordArray& MicCoordX() { return mRegisters.MicCoordX(); }
  QelConfigDwordArray& MicCoordY() { return mRegisters.MicCoordY(); }
  const QelConfigDwordArray& CalCoeff() const { return mRegisters.CalCoeff(); }
  const QelConfigDwordArray& MicCoordX() const { return mRegisters.MicCoordX(); }
  const QelConfigDwordArray& MicCoordY() const { return mRegisters.MicCoordY(); }

  // The MicrophonePcb element: one board holding the channel count and one
  // Mic element per element of the MicCoordX table.
  std::string ToXml() const;
  std::string XmlAddCoordinates() const;
  // The Calibration element of the settings: switch and coefficients.
  std::string XmlAddCalibration() const;

  // Channel count (sizes both coordinate tables) and coordinates below the
  // configuration's prefix.
  void FromXml(const std::string& prefix, const QelConfigXmlIndex& xml);
  // prefix ends in "Coordinates|".
  void XmlLoadCoordinates(const std::string& prefix, const QelConfigXmlIndex& xml);
  // NumCoeff sizes the calibration table; prefix ends in "Coefficients|".
  void XmlGetCalibrationInfo(const std::string& prefix, const QelConfigXmlIndex& xml);
  // Coefficient i x 65536, truncated, through the calibration port.
  void XmlGetCalibrationCoeff(const std::string& prefix, const QelConfigXmlIndex& xml);

 private:
  QelConfigRegisters& mRegisters;
};
