// What tells one simulated device from another: its series, its bridge's
// USB identity, its identity registers, its timings, its stream capacities
// and rates, its flash images and its webcam. The defaults are those of a
// device the configuration file names without any key.
#pragma once

#include <cstdint>
#include <string>

#include "sim/sim_pattern.h"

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
  bool bootCheck = true;
  // Busy time of a page program and of a subsector erase.
  uint32_t programUs = 500;
  uint32_t eraseMs = 30;

  // Stream: status packets while enabled, the largest sample payload (a
  // multiple of 4), the device FIFO and the host receive queue (at least
  // 64 KB), and the USB rate at which the FIFO drains into the receive queue.
  uint32_t statusPeriodMs = 10;
  uint32_t maxPayloadBytes = 4092;
  uint32_t fifoBytes = 4u << 20;
  uint32_t rxQueueBytes = 1u << 20;
  uint64_t usbBytesPerS = 40000000;
  QelSimPatternKind pattern = QelSimPatternKind::Ramp;
  // Stop acquiring at the first dropped frame instead of going on.
  bool stopOnOverflow = false;

  // Chip contents: "builtin:<image>" (QelSimFlashImageKind names) or
  // "<file>@<offset>" (the file's bytes at that offset, the rest erased).
  std::string flashMain = "builtin:default";
  std::string flashRef = "builtin:default";

  // The webcam that the computer sees beside the device.
  bool camera = false;
  uint32_t cameraWidth = 640;
  uint32_t cameraHeight = 480;
  uint32_t cameraFps = 30;  // 0: frames as fast as they are read

  std::string Description() const {
    if (!description.empty()) return description;
    return series == 1 ? "ORV QEL SIM" : "ORV DRAV S02 SIM";
  }
  // First address above the program area: ((BASE2 >> 4) + 1) x 64 KB, at
  // most the whole chip.
  uint32_t ProgramAreaBytes() const { return (base2 >> 4) >= 0xFF ? 16u << 20 : ((base2 >> 4) + 1) << 16; }
};

// The first bytes of a bootable program image.
inline constexpr char QEL_SIM_PROGRAM_MAGIC[8] = {'Q', 'S', 'I', 'M', 'F', 'P', 'G', 'A'};
