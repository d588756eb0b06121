#include "platform/log/platform_log.h"

#include <atomic>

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
