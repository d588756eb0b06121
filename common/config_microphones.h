// The microphones of one device configuration: a view on the register image
// giving the calibration switch (register 68), the channel count (register
// 128), the calibration table and the two coordinate tables.
#pragma once

#include <cstdint>

#include "common/config_registers.h"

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

 private:
  QelConfigRegisters& mRegisters;
};
