// The register file of a simulated device: 256 32-bit registers addressed by
// the command units' 8-bit register number (0 to 127 are the device's own),
// their power-on values, the registers the host cannot write, and the
// calibration table behind port register 69.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/sim_device_config.h"

enum : uint8_t {
  QEL_SIM_REG_HW_TYPE = 0,
  QEL_SIM_REG_VHDL_VER = 1,
  QEL_SIM_REG_VHDL_REV = 2,
  QEL_SIM_REG_LAST_MIC = 4,
  QEL_SIM_REG_SLICE = 16,
  QEL_SIM_REG_STATUS_EN = 28,
  QEL_SIM_REG_STOP_UF = 29,
  QEL_SIM_REG_FMT = 38,
  QEL_SIM_REG_BASE2 = 61,
  QEL_SIM_REG_CAL_EN = 68,
  QEL_SIM_REG_CAL_PORT = 69,
  QEL_SIM_REG_SR_CODE = 71,
  QEL_SIM_REG_SR_LIST = 72,
  QEL_SIM_REG_DEBUG = 79,
  QEL_SIM_REG_INIT_SKIP = 80,
  QEL_SIM_REG_TAKE = 83,
  QEL_SIM_REG_SKIP = 84,
  QEL_SIM_REG_HREG = 100,
};

class QelSimRegisters {
 public:
  static constexpr int kCount = 256;
  static constexpr int kCalibrationEntries = 1024;

  explicit QelSimRegisters(const QelSimDeviceConfig& config);

  // Every register and the calibration table back to the power-on values.
  void PowerOnReset();
  uint32_t Read(uint8_t reg) const { return mValues[reg]; }
  // A write from the host: refused (false) for the identity registers.
  // Port 69 stores bits 0-17 in calibration entry bits 18 and up.
  bool Write(uint8_t reg, uint32_t value);
  // Any register, read-only ones included (tests, fault set-up).
  void Poke(uint8_t reg, uint32_t value) { mValues[reg] = value; }
  uint32_t Calibration(uint32_t index) const { return index < mCalibration.size() ? mCalibration[index] : 0; }

 private:
  std::array<uint32_t, kCount> mDefaults{};
  std::array<uint32_t, kCount> mValues{};
  std::vector<uint32_t> mCalibration;
};
