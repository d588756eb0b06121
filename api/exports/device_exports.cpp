// Exports of the device's life: open, close, start, stop, flush, power,
// disconnect and rescan. The operations behind them come with the API
// object's device operations; until then each passes its frame and gate and
// returns 0x23201003.
#include "api/exports/export_frame.h"
#include "api/include/QelApi.h"

namespace {

constexpr uint32_t kCommandStart = 8;
constexpr uint32_t kCommandStop = 9;
constexpr uint32_t kCommandNone = 0;
constexpr uint32_t kLogLevelCode = 100;   // writes register 225
constexpr uint32_t kTimestampCode = 101;  // writes register 226

// Control commands 0 and 9 may be sent while acquisition runs.
uint32_t CommandGate(uint32_t command) {
  return command == kCommandNone || command == kCommandStop ? QEL_GATE_OPEN : QEL_GATE_OPEN_IDLE;
}

uint32_t Command(const char* entry, uint32_t command) { return RunPendingExport(entry, CommandGate(command)); }

// Command 9, then (when it succeeded) the input flush.
uint32_t Stop(const char* entry) {
  const uint32_t code = Command(entry, kCommandStop);
  if (code != 0) return code;
  return RunPendingExport(nullptr, QEL_GATE_OPEN_IDLE);
}

}  // namespace

QEL_EXPORT uint32_t QelOpen(void) { return RunPendingExport("QelOpen", QEL_GATE_SERVICE); }

QEL_EXPORT uint32_t QelClose(void) { return RunPendingExport("QelClose", QEL_GATE_NONE); }

QEL_EXPORT uint32_t QelStart(void) { return Command("QelStart", kCommandStart); }

QEL_EXPORT uint32_t QelStartInput(void) { return Command("QelStart", kCommandStart); }

QEL_EXPORT uint32_t Qel00000001(uint32_t command) { return Command("Qel00000001", command); }

QEL_EXPORT uint32_t QelStop(void) { return Stop("QelStop"); }

QEL_EXPORT uint32_t QelStopInput(void) { return Stop("QelStop"); }

QEL_EXPORT uint32_t Qel00000004(uint32_t which) {
  (void)which;
  return RunPendingExport("Qel00000004", QEL_GATE_OPEN_IDLE);
}

QEL_EXPORT uint32_t Qel00000041(void) { return RunPendingExport("[Disconnect]", QEL_GATE_MONITOR_ONLY); }

QEL_EXPORT uint32_t Qel00000042(void) { return RunPendingExport("Qel00000042", QEL_GATE_OPEN_IDLE); }

// Codes 100 and 101 write the service's log level and time-stamp format
// registers (225, 226), which may change while running; any other code is
// not provided and leaves the last error as the entry left it.
QEL_EXPORT uint32_t Qel00000300(uint32_t code, uint32_t value) {
  (void)value;
  if (code != kLogLevelCode && code != kTimestampCode) {
    ErrorSetCaller("Qel00000300");
    return QEL_ERR_NOT_PROVIDED;
  }
  return RunPendingExport("Qel00000300", QEL_GATE_OPEN);
}

QEL_EXPORT uint32_t QelSetPowerState(const char* serial, uint32_t on) {
  return RunExport("QelSetPowerState", [&] {
    RequirePointer(serial);
    if (on > 1) QelThrow(QEL_ERR_INVALID_PARAMETER);
    PassGate(QEL_GATE_SERVICE);
    QelThrow(QEL_ERR_NOT_PROVIDED);
  });
}
