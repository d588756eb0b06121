// The text commands of the simulator's control channel, one per line.
// Reader: sim/sim_control_commands.cpp
//
// Each line is answered with one line that starts with "ok" or "error" and
// holds no line end, whatever the line; the bus still lists its devices
// afterwards.
//
// The bus is made once: its two devices' flash chips (16 MB each) take the
// better part of a second to build under the sanitizers. What one input's
// commands switch stays for the next; an answer depends only on the line
// and the number of devices, so an input is answered the same in any
// order (the next driver-list call, the only device call made here, may
// fail as an earlier "fail N list" asked).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ftdi/d2xx.h"
#include "sim/sim_control_commands.h"
#include "sim/sim_ft_backend.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

QelSimDeviceConfig Device(const char* serial) {
  QelSimDeviceConfig config;
  config.serial = serial;
  config.bootMs = 0;
  return config;
}

// Made before the first input, so that no input's time limit pays for it.
QelSimFtBackend* gBus = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gBus = new QelSimFtBackend;
  gBus->AddDevice(Device("QS000001"));
  gBus->AddDevice(Device("QS000002"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  QelSimFtBackend& bus = *gBus;
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    const std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    std::string answer;
    try {
      answer = QelSimControlCommand(bus, line);
    } catch (...) {
      FUZZ_CHECK(false, "a command threw");
    }
    FUZZ_CHECK(answer == "ok" || answer.starts_with("ok ") || answer.starts_with("error "), "answer \"%s\"",
               answer.c_str());
    FUZZ_CHECK(answer.find_first_of("\r\n") == std::string::npos, "a line end inside the answer");
  }
  DWORD count = 0;
  const FT_STATUS status = bus.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY);
  FUZZ_CHECK(status != FT_OK || count <= 2, "%u devices listed", static_cast<unsigned>(count));
  return 0;
}
