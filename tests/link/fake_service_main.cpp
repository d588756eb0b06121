// qel_fake_service: the fake service as a program, for tests that run the
// two ends of the link in two processes. The port base comes from
// QEL_PORT_BASE as in any process of the system.
//
//   qel_fake_service [--log-level N] [--config-chars N] [--frame-bytes N] [--rate TD_FRAMES_PER_S] [--no-fd] [--no-overlap]
//
// Prints one line per event ("status-open", "connected", "disconnected")
// and runs until SIGTERM or SIGINT.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "common/runtime/log.h"
#include "common/runtime/qel_time.h"
#include "tests/support/fake_service.h"

namespace {

std::atomic<bool> gStop{false};

void OnSignal(int) { gStop.store(true); }

}  // namespace

int main(int argc, char** argv) {
  FakeStreamOptions stream;
  size_t configChars = 1000;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "0";
    if (arg == "--config-chars") {
      configChars = std::strtoul(value, nullptr, 10);
      ++i;
    } else if (arg == "--frame-bytes") {
      stream.frameBytes = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
      ++i;
    } else if (arg == "--rate") {
      stream.tdFramesPerSecond = std::strtod(value, nullptr);
      ++i;
    } else if (arg == "--log-level") {
      ErrorSetLogProperties(QEL_LOG_PROPERTY_LEVEL, std::atoi(value));
      ++i;
    } else if (arg == "--no-fd") {
      stream.fd = false;
    } else if (arg == "--no-overlap") {
      stream.overlap = false;
    } else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  std::mutex out;
  {
    FakeService service([&](const std::string& event) {
      std::lock_guard<std::mutex> lock(out);
      std::printf("%s\n", event.c_str());
      std::fflush(stdout);
    });
    service.SetStream(stream);
    std::string text(configChars, 'x');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    FakeReply config;
    config.text = text;
    service.Script(QelMsg::REQUEST_CONFIG, config);
    while (!gStop.load()) SleepMs(20);
  }
  std::printf("stopped\n");
  return 0;
}
