#include "api/exports/export_frame.h"

#include <cstdio>
#include <string>

#include "common/runtime/log.h"

// Built at load in this order, after the logging facility, the last-error
// record and the connection monitor's process-wide locks (all constant- or
// priority-initialised), so that those outlive QEL, whose destruction still
// logs and stops the monitor.
const char* const gQelCameraBlockNames[7] = {
    "CAMERA INFO", "CAMERA MODEL", "CAMERA MFG", "CAMERA SN", "CAMERA USB_NAME", "CAMERA RANGES", "CAMERA CAL",
};

namespace {
QelApiInterface QEL;
}  // namespace

QelApiInterface& QelApi() { return QEL; }

void HandleQelException(QelErrorCode code, uint64_t sinceMs) {
  ErrorSet(code);
  const std::string why = QEL.ExplainUnreachable(code, sinceMs);
  if (why.empty()) {
    LogErrorMessageQelError("Error returned by API", code);
    return;
  }
  // The code's text and the reason, as the last-error text gives them.
  char text[1024];
  LastErrorString(text, sizeof text);
  char codeText[32];
  std::snprintf(codeText, sizeof codeText, " (last QEL error = 0x%08X)", code);
  LogErrorMessage(std::string("Error returned by API: ") + text + codeText);
}

void HandleSystemException(const std::exception& e) {
  ErrorSet(QEL_ERR_UNKNOWN_SYSTEM);
  LogErrorMessage(e.what());
}

void HandleUnknownException() {
  ErrorSet(QEL_ERR_UNKNOWN_SYSTEM);
  LogErrorMessage("Unknown exception");
}

void PassGate(uint32_t mask) {
  ErrorClear();
  if (mask != QEL_GATE_NONE) QEL.ValidateCanCall(mask);
}

uint32_t RunPendingExport(const char* entry, uint32_t mask) {
  return RunExport(entry, [mask] {
    PassGate(mask);
    QelThrow(QEL_ERR_NOT_PROVIDED);
  });
}
