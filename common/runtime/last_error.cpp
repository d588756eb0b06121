/*
 * Keeps one last-error record for the whole process: the code in an atomic, the reason and the
 * caller's name each behind a mutex of its own. ErrorSetCaller opens a call by clearing the code,
 * the setters record failures, and LastErrorString reads the code once and picks the source of the
 * text by the code's group.
 */
#include "common/runtime/last_error.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/runtime/error_messages.h"
#include "common/runtime/log.h"
#include "platform/sockets/wsa_errors.h"

namespace {

std::atomic<QelErrorCode> gdwLastErrCode{0};
std::atomic<uint32_t> miErrorTest{0};

struct LastCall {
  std::mutex mutex;
  std::string name = "ABCDEFG";
};

// Lives as long as the logging statics: never destroyed, so exports and
// destructors that run during process exit can still use it.
LastCall& gsLastApiCall() {
  static auto* s = new LastCall;
  return *s;
}

// The reason given with the last code recorded, and that code; set rarely,
// so the flag spares every other ErrorSet the lock.
struct Reason {
  std::mutex mutex;
  QelErrorCode code = 0;
  std::string text;
};
std::atomic<bool> gHasReason{false};

Reason& gReason() {
  static auto* r = new Reason;
  return *r;
}

}  // namespace

void ErrorSet(QelErrorCode code) {
  gdwLastErrCode.store(code, std::memory_order_relaxed);
  if (!gHasReason.load(std::memory_order_acquire)) return;
  Reason& reason = gReason();
  std::lock_guard<std::mutex> lock(reason.mutex);
  // Whole codes are compared, so the same error raised at another site also drops the reason.
  if (reason.code == code) return;
  reason.text.clear();
  gHasReason.store(false, std::memory_order_release);
}

void ErrorSetWithReason(QelErrorCode code, const std::string& text) {
  Reason& reason = gReason();
  {
    std::lock_guard<std::mutex> lock(reason.mutex);
    reason.code = code;
    reason.text = text;
    // An empty text leaves the flag down, making this call equal to a plain ErrorSet. Changing the
    // flag under the lock keeps it in step with the text.
    gHasReason.store(!text.empty(), std::memory_order_release);
  }
  gdwLastErrCode.store(code, std::memory_order_relaxed);
}

void ErrorClear() { ErrorSet(QEL_ERR_NONE); }

QelErrorCode LastError() {
  const QelErrorCode c = gdwLastErrCode.load(std::memory_order_relaxed);
  return IsQelErrnoError(c) ? c : QelErrorWithoutSite(c);
}

QelErrorCode LastErrorComplete() { return gdwLastErrCode.load(std::memory_order_relaxed); }

int LastSocketError() { return QelGetLastSocketError(); }

void ErrorSetCaller(const char* name) {
  // Assigning a null pointer to a std::string is undefined, so null becomes the empty name.
  if (name == nullptr) name = "";
  LogTraceMessage("API: ", name);
  ErrorClear();
  LastCall& last = gsLastApiCall();
  std::lock_guard<std::mutex> lock(last.mutex);
  last.name = name;
}

std::string ErrorGetCaller() {
  LastCall& last = gsLastApiCall();
  std::lock_guard<std::mutex> lock(last.mutex);
  return last.name;
}

char* LastErrorString(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  std::memset(buffer, 0, size);
  const QelErrorCode code = LastErrorComplete();
  if (IsQelErrnoError(code)) {
    // The low byte carries the errno: a code of this group ending in 0x0D gives the text of errno
    // 13.
    const std::string text = QelRuntimeErrorText(static_cast<int>(code & 0xFF));
    std::snprintf(buffer, size, "%s", text.c_str());
  } else if (IsQelError(code)) {
    DllErrorMessage(code, buffer, size);
    if (gHasReason.load(std::memory_order_acquire)) {
      Reason& reason = gReason();
      std::lock_guard<std::mutex> lock(reason.mutex);
      // Another thread may have recorded a new reason since the code was read, so it is added only
      // if it belongs to that code.
      if (reason.code == code && !reason.text.empty()) {
        const size_t used = std::strlen(buffer);
        // The room left counts the terminating zero: with size 10 and 9 characters used, only the
        // zero is written.
        std::snprintf(buffer + used, size - used, ": %s", reason.text.c_str());
      }
    }
  } else {
    SystemErrorMessage(code, buffer, size);
  }
  return buffer;
}

void ErrorSetTest(uint32_t value) { miErrorTest.store(value, std::memory_order_relaxed); }

uint32_t ErrorGetTest() { return miErrorTest.load(std::memory_order_relaxed); }
