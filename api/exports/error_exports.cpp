// Exports of the last error, the last-call name, and the test hooks.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "api/exports/export_frame.h"
#include "api/exports/register_access.h"
#include "api/include/QelApi.h"
#include "common/config/register_map.h"
#include "common/runtime/error_messages.h"

namespace {
// Copy status of Qel0000020A: the message was cut to the buffer.
constexpr uint32_t kMessageCut = 80;
}  // namespace

QEL_EXPORT uint32_t QelGetLastError(void) { return LastError(); }

QEL_EXPORT uint32_t Qel00000040(void) { return LastErrorComplete(); }

QEL_EXPORT void QelGetLastErrorString(char* buffer, uint32_t size) {
  if (buffer != nullptr) LastErrorString(buffer, size);
}

QEL_EXPORT uint32_t Qel0000020A(uint32_t code, char* buffer, uint32_t size) {
  DllErrorMessage(code, buffer, size);
  if (const char* text = QelErrorMessageText(code)) return std::strlen(text) < size ? 0 : kMessageCut;
  return static_cast<uint32_t>(std::snprintf(nullptr, 0, "Unknown error (code=0x%X)", code));
}

QEL_EXPORT void Qel00000210(char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return;
  const std::string name = ErrorGetCaller();
  const size_t n = std::min<size_t>(name.size(), size - 1);
  std::memcpy(buffer, name.data(), n);
  buffer[n] = '\0';
}

QEL_EXPORT uint32_t Qel00000130(void) { return QelApi().Test(); }

QEL_EXPORT void Qel00000131(uint32_t value) { QelApi().SetTest(value); }

QEL_EXPORT uint32_t Qel00000132(uint32_t a, uint32_t b, uint32_t* ms) {
  return RunExport(nullptr, [&] {
    RequirePointer(ms);
    PassGate(QEL_GATE_MONITOR_ONLY);
    *ms = QelApi().RunTest(0, a, b);
  });
}

// Writes register 238, which lets the configuration accept block size 32.
QEL_EXPORT uint32_t Qel00000133(uint32_t value) { return __WriteRegister(QEL_REG_CONFIG_DEBUG, value); }
