#include "platform/log/platform_log.h"

#include <atomic>
#include <cstring>

namespace {

// Constant-initialised: a sink installed by another file's static
// initialiser is never overwritten by this one's.
std::atomic<QelPlatformLogSink> gSink{nullptr};

}  // namespace

void QelPlatformSetLogSink(QelPlatformLogSink sink) { gSink.store(sink, std::memory_order_release); }

void QelPlatformLog(QelPlatformLogLevel level, std::string_view text) {
  const QelPlatformLogSink sink = gSink.load(std::memory_order_acquire);
  if (sink == nullptr) return;
  try {
    sink(level, text);
  } catch (...) {
    // A log line is never worth a failure of the call that wrote it.
  }
}

std::string QelPlatformErrnoText(int err) {
  char local[256];
  // GNU strerror_r returns the text, which may or may not be in `local`.
  const char* text = strerror_r(err, local, sizeof local);
  return text != nullptr ? std::string(text) : std::string();
}
