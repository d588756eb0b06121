// What tells one simulated device from another: its series, its bridge's
// USB identity, its identity registers and its timings.
#pragma once

#include <cstdint>
#include <string>

struct QelSimDeviceConfig {
  // 1: three-stage supply on CBUS3 and CBUS2, one flash chip in use;
  // 2: CBUS3 switches the power and CBUS2 chooses the flash chip.
  int series = 2;
  // USB description; empty means the series' default.
  std::string description;
  std::string serial = "QS000001";

  // Power-on values of the identity registers.
  uint32_t hwType = 3;
  uint32_t vhdlVer = 0x00020314;
  uint32_t vhdlRev = 400;
  uint32_t lastMic = 0;
  uint32_t slice = 2047;
  uint32_t base2 = 0xFD0;
  uint32_t hreg = 2;

  // After power-on the device ignores the host for this long.
  uint32_t bootMs = 200;
  // When set, the device starts only from a chip whose program area begins
  // with QEL_SIM_PROGRAM_MAGIC; otherwise it stays deaf.
  bool bootCheck = false;
  // Busy time of a page program and of a subsector erase.
  uint32_t programUs = 500;
  uint32_t eraseMs = 30;

  std::string Description() const {
    if (!description.empty()) return description;
    return series == 1 ? "ORV QEL SIM" : "ORV DRAV S02 SIM";
  }
};

// The first bytes of a bootable program image.
inline constexpr char QEL_SIM_PROGRAM_MAGIC[8] = {'Q', 'S', 'I', 'M', 'F', 'P', 'G', 'A'};
