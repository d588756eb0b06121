/*
 * Keeps a simulated device's register values and calibration table. The constructor builds the
 * power-on values from the configuration, and a reset copies them back and zeroes the calibration.
 * Host writes cannot change the identity registers.
 */
#include "sim/sim_registers.h"

#include <algorithm>

namespace {

// A calibration word carries the value in its low 18 bits and the index above them: 0xD0000 sets
// entry 3 to 0x10000.
constexpr uint32_t kCalibrationValueMask = 0x3FFFF;
constexpr int kCalibrationIndexShift = 18;

bool ReadOnly(uint8_t reg) {
  switch (reg) {
    case QEL_SIM_REG_HW_TYPE:
    case QEL_SIM_REG_VHDL_VER:
    case QEL_SIM_REG_VHDL_REV:
    case QEL_SIM_REG_SLICE:
    case QEL_SIM_REG_BASE2:
    case QEL_SIM_REG_HREG:
      return true;
    default:
      return false;
  }
}

}  // namespace

QelSimRegisters::QelSimRegisters(const QelSimDeviceConfig& config) : mCalibration(kCalibrationEntries, 0) {
  mDefaults[QEL_SIM_REG_HW_TYPE] = config.hwType;
  mDefaults[QEL_SIM_REG_VHDL_VER] = config.vhdlVer;
  mDefaults[QEL_SIM_REG_VHDL_REV] = config.vhdlRev;
  mDefaults[QEL_SIM_REG_LAST_MIC] = config.lastMic;
  mDefaults[QEL_SIM_REG_SLICE] = config.slice;
  // Status packets stay off until the host enables them.
  mDefaults[QEL_SIM_REG_STATUS_EN] = 0;
  mDefaults[QEL_SIM_REG_STOP_UF] = 1;
  // Block size 256, TD data on.
  mDefaults[QEL_SIM_REG_FMT] = 0x1B1;
  mDefaults[QEL_SIM_REG_BASE2] = config.base2;
  mDefaults[QEL_SIM_REG_TAKE] = 1;
  mDefaults[QEL_SIM_REG_HREG] = config.hreg;
  // Must follow the assignments above, because it copies mDefaults into the live values.
  PowerOnReset();
}

void QelSimRegisters::PowerOnReset() {
  mValues = mDefaults;
  std::fill(mCalibration.begin(), mCalibration.end(), 0u);
}

bool QelSimRegisters::Write(uint8_t reg, uint32_t value) {
  if (ReadOnly(reg)) return false;
  mValues[reg] = value;
  if (reg == QEL_SIM_REG_CAL_PORT) {
    const uint32_t index = value >> kCalibrationIndexShift;
    // An index beyond the table is ignored, yet the write still succeeds.
    if (index < mCalibration.size()) mCalibration[index] = value & kCalibrationValueMask;
  }
  return true;
}
