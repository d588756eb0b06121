/*
 * Writes and reads the registers of device 0 through the API object, each call in a frame without
 * a name of its own, so the export has to record its name first. A write takes its gate from the
 * register number, while a read needs just an open device. Reads test their pointers before the
 * gate.
 */
#include "api/exports/register_access.h"

#include "api/exports/export_frame.h"
#include "common/config/register_map.h"

bool __CanModifyWhileRunning(uint32_t reg) {
  switch (reg) {
    case QEL_REG_STATUS_EN:
    case QEL_REG_CAL_EN:
    case QEL_REG_DEBUG:
    case QEL_REG_CAMERA_CAL_EN:
    case QEL_REG_LOG_LEVEL:
    case QEL_REG_TIMESTAMP:
    case QEL_REG_CONFIG_DEBUG:
      return true;
    default:
      // Both ends count, and so does any register numbered between brightness and gain.
      return reg >= QEL_REG_BRIGHTNESS && reg <= QEL_REG_GAIN;
  }
}

uint32_t RegisterWriteGate(uint32_t reg) { return __CanModifyWhileRunning(reg) ? QEL_GATE_OPEN : QEL_GATE_OPEN_IDLE; }

uint32_t __WriteRegister(uint32_t reg, uint32_t value) {
  return RunExport(nullptr, [&] {
    PassGate(RegisterWriteGate(reg));
    QelApi().RegisterWrite(0, reg, value);
  });
}

void __WriteRegisterEx(uint32_t reg, uint32_t value) {
  if (__WriteRegister(reg, value) != 0) QelThrow(LastErrorComplete());
}

uint32_t __ConfigRead(uint32_t reg, uint32_t* out, uint32_t preset) {
  return RunExport(nullptr, [&] {
    ErrorClear();
    RequirePointer(out);
    *out = preset;
    PassGate(QEL_GATE_OPEN);
    *out = QelApi().ConfigRead(0, reg);
  });
}

uint32_t __ReadRegister(uint32_t reg, uint32_t* value, uint32_t* valid) {
  return RunExport(nullptr, [&] {
    ErrorClear();
    RequirePointer(value);
    RequirePointer(valid);
    PassGate(QEL_GATE_OPEN);
    QelApi().RegisterRead(0, reg, value, valid);
  });
}
