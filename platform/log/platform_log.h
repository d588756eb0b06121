// Log lines of the platform stand-ins. The stand-ins sit below the system's
// own runtime and cannot call its log; they hand each finished line to a sink
// that the runtime installs when it is linked in. Without a sink the lines
// are dropped.
#pragma once

#include <string>
#include <string_view>

// The levels of the system's log, with its values (lower is more severe).
enum class QelPlatformLogLevel : int {
  System = 0,
  Error = 100,
  Info = 200,
  Debug = 300,
  Status = 400,
  Comm = 500,
  Trace = 600,
};

// Receives one finished entry text; the sink applies the level filter.
using QelPlatformLogSink = void (*)(QelPlatformLogLevel level, std::string_view text);

// Installs the sink of the process (nullptr drops every line from then on).
// Safe to call during static initialisation and from any thread.
void QelPlatformSetLogSink(QelPlatformLogSink sink);

// Hands one entry to the sink, when there is one. Never throws.
void QelPlatformLog(QelPlatformLogLevel level, std::string_view text);

// The system's text for an errno value (strerror_r), for log lines.
std::string QelPlatformErrnoText(int err);
