// The simulator's configuration file, as QEL_SIM_CONFIG names it.
// Reader: sim/sim_config_file.cpp sim/sim_flash_source.cpp sim/sim_pattern.cpp
//
// A text is accepted or refused with a reason; an accepted one gives
// devices whose values lie in the ranges the keys allow and whose serial
// numbers, with those of the plain bridges, are all different. Reading the
// same text twice gives the same result.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "sim/sim_config_file.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

void CheckDevice(const QelSimDeviceConfig& d) {
  FUZZ_CHECK(d.series == 1 || d.series == 2, "series %d", d.series);
  FUZZ_CHECK(!d.serial.empty() && d.serial.size() <= 15, "serial of %zu bytes", d.serial.size());
  FUZZ_CHECK(d.description.size() <= 63, "description of %zu bytes", d.description.size());
  FUZZ_CHECK(d.base2 <= 0xFFF && d.bootMs <= 60000 && d.eraseMs <= 60000 && d.statusPeriodMs <= 60000 &&
                 d.programUs <= 10000000,
             "a timing or base beyond its key's range");
  FUZZ_CHECK(d.maxPayloadBytes >= 4 && d.maxPayloadBytes <= 4092 && d.maxPayloadBytes % 4 == 0, "payload %u",
             d.maxPayloadBytes);
  FUZZ_CHECK(d.fifoBytes >= 4096 && d.fifoBytes <= (256u << 20), "fifo %u", d.fifoBytes);
  FUZZ_CHECK(d.rxQueueBytes >= 65536 && d.rxQueueBytes <= (64u << 20), "receive queue %u", d.rxQueueBytes);
  FUZZ_CHECK(d.usbBytesPerS >= 1 && d.usbBytesPerS <= 1000000000, "usb rate");
  FUZZ_CHECK(d.cameraWidth >= 1 && d.cameraWidth <= 100000 && d.cameraHeight >= 1 && d.cameraHeight <= 100000 &&
                 d.cameraFps <= 1000,
             "camera size or rate");
  FUZZ_CHECK(!d.flashMain.empty() && !d.flashRef.empty(), "flash source empty");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  QelSimBusConfig config;
  std::string error;
  bool ok = false;
  try {
    ok = QelSimParseConfig(text, &config, &error);
  } catch (...) {
    FUZZ_CHECK(false, "the reader threw");
  }
  if (!ok) {
    FUZZ_CHECK(!error.empty(), "refused without a reason");
    FUZZ_CHECK(config.devices.empty() && config.extra.empty(), "a refused text changed the configuration");
    return 0;
  }
  std::set<std::string> serials;
  for (const QelSimDeviceConfig& d : config.devices) {
    CheckDevice(d);
    FUZZ_CHECK(serials.insert(d.serial).second, "serial %s twice", d.serial.c_str());
  }
  for (const QelFtListEntry& e : config.extra) {
    FUZZ_CHECK(!e.serial.empty() && e.serial.size() <= 15 && e.description.size() <= 63, "plain bridge text");
    FUZZ_CHECK(serials.insert(e.serial).second, "serial %s twice", e.serial.c_str());
  }
  QelSimBusConfig again;
  std::string againError;
  FUZZ_CHECK(QelSimParseConfig(text, &again, &againError), "a second read refused: %s", againError.c_str());
  FUZZ_CHECK(again.devices.size() == config.devices.size() && again.extra.size() == config.extra.size(),
             "a second read differs");
  return 0;
}
