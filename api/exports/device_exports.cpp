// Exports of the device's life: open, close, start, stop, flush, power,
// disconnect and rescan, and the logging registers of both processes.
#include "api/exports/export_frame.h"
#include "api/exports/register_access.h"
#include "api/include/QelApi.h"
#include "common/config/register_map.h"

namespace {

constexpr uint32_t kCommandNone = 0;
constexpr uint32_t kLogLevelCode = 100;   // writes register 225
constexpr uint32_t kTimestampCode = 101;  // writes register 226

// Control commands 0 and 9 may be sent while acquisition runs.
uint32_t CommandGate(uint32_t command) {
  return command == kCommandNone || command == QelMsg::CTL_STOP_INPUT ? QEL_GATE_OPEN : QEL_GATE_OPEN_IDLE;
}

uint32_t Command(const char* entry, uint32_t command) {
  return RunExport(entry, [command] {
    PassGate(CommandGate(command));
    QelApi().CommandWrite(0, command);
  });
}

uint32_t Flush(const char* entry, uint32_t which) {
  return RunExport(entry, [which] {
    PassGate(QEL_GATE_OPEN_IDLE);
    QelApi().Flush(0, which);
  });
}

// Command 9, then (when it succeeded) the input flush.
uint32_t Stop(const char* entry) {
  const uint32_t code = Command(entry, QelMsg::CTL_STOP_INPUT);
  if (code != 0) return code;
  return Flush(nullptr, 2);
}

}  // namespace

QEL_EXPORT uint32_t QelOpen(void) {
  return RunExport("QelOpen", [] {
    PassGate(QEL_GATE_SERVICE);
    QelApi().OpenAll(0);
  });
}

QEL_EXPORT uint32_t QelClose(void) {
  return RunExport("QelClose", [] {
    PassGate(QEL_GATE_NONE);
    QelApi().CloseDevices();
  });
}

QEL_EXPORT uint32_t QelStart(void) { return Command("QelStart", QelMsg::CTL_START_INPUT); }

QEL_EXPORT uint32_t QelStartInput(void) { return Command("QelStart", QelMsg::CTL_START_INPUT); }

QEL_EXPORT uint32_t Qel00000001(uint32_t command) { return Command("Qel00000001", command); }

QEL_EXPORT uint32_t QelStop(void) { return Stop("QelStop"); }

QEL_EXPORT uint32_t QelStopInput(void) { return Stop("QelStop"); }

QEL_EXPORT uint32_t Qel00000004(uint32_t which) { return Flush("Qel00000004", which); }

QEL_EXPORT uint32_t Qel00000041(void) {
  return RunExport("[Disconnect]", [] {
    PassGate(QEL_GATE_MONITOR_ONLY);
    QelApi().ServiceDisconnect();
  });
}

QEL_EXPORT uint32_t Qel00000042(void) {
  return RunExport("Qel00000042", [] {
    PassGate(QEL_GATE_OPEN_IDLE);
    QelApi().ServiceRescan();
  });
}

// Codes 100 and 101 write the log level and time-stamp format registers
// (225, 226) of both processes, which may change while running; any other
// code is not provided and leaves the last error as the entry left it.
QEL_EXPORT uint32_t Qel00000300(uint32_t code, uint32_t value) {
  ErrorSetCaller("Qel00000300");
  if (code == kLogLevelCode) return __WriteRegister(QEL_REG_LOG_LEVEL, value);
  if (code == kTimestampCode) return __WriteRegister(QEL_REG_TIMESTAMP, value);
  return QEL_ERR_NOT_PROVIDED;
}

QEL_EXPORT uint32_t QelSetPowerState(const char* serial, uint32_t on) {
  return RunExport("QelSetPowerState", [&] {
    RequirePointer(serial);
    if (on > 1) QelThrow(QEL_ERR_INVALID_PARAMETER);
    PassGate(QEL_GATE_SERVICE);
    QelApi().SetPowerState(serial, on);
  });
}
