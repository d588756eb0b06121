#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/ftdi/d2xx.h"
#include "platform/log/platform_log.h"

namespace {

std::string gLine;
QelPlatformLogLevel gLevel = QelPlatformLogLevel::Trace;
int gLines = 0;

void RecordingSink(QelPlatformLogLevel level, std::string_view text) {
  gLevel = level;
  gLine = text;
  ++gLines;
}

void ThrowingSink(QelPlatformLogLevel, std::string_view) { throw 1; }

enum class Sink { None, Recording, Throwing };

// The FTDI backend is chosen once per process, so each case lists the
// devices in a child of its own, with an unknown backend name. The child
// exits with 0 when the call answered no devices and the sink saw what the
// case expects, else with the step that went wrong.
[[noreturn]] void ListWithUnknownBackend(Sink sink) {
  if (sink == Sink::Recording) QelPlatformSetLogSink(RecordingSink);
  if (sink == Sink::Throwing) QelPlatformSetLogSink(ThrowingSink);
  ::setenv("QEL_FTDI_BACKEND", "no-such-backend", 1);
  DWORD count = 99;
  if (FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK || count != 0) std::_Exit(1);
  if (sink == Sink::Recording) {
    if (gLines != 1) std::_Exit(2);
    if (gLevel != QelPlatformLogLevel::Error) std::_Exit(3);
    if (gLine != "Unknown FTDI backend, no devices listed: no-such-backend") std::_Exit(4);
  }
  std::_Exit(0);
}

TEST(PlatformLog, TheFtdiBackendLogsThroughTheInstalledSinkAndWorksWithoutOne) {
  const struct {
    const char* what;
    Sink sink;
  } cases[] = {
      {"the sink gets the finished line at level Error", Sink::Recording},
      {"without a sink the line is dropped", Sink::None},
      {"a sink that throws does not fail the call", Sink::Throwing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(ListWithUnknownBackend(c.sink), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
