// The simulator's configuration file (named by QEL_SIM_CONFIG): the devices
// on the simulated USB bus and plain FTDI bridges beside them.
//
//   # comment
//   [device.1]             one section per device, listed by number
//   series = 2             every key is optional (QelSimDeviceConfig defaults)
//   serial = QS000001      default "QS" and the number in six digits
//   ...
//   [ftdi.extra]
//   USB Serial Port:FT1234  plain bridges "description:serial", listed after
//                           the devices and never a device of the family
//
// Device keys: series, description, serial, hw_type, vhdl_ver, vhdl_rev,
// last_mic, microphones (sets last_mic to the count - 1), slice, base2, hreg,
// boot_ms, boot_check, program_us, erase_ms, status_period_ms,
// max_payload_bytes, fifo_bytes, rx_queue_bytes, usb_bytes_per_s, pattern
// (ramp, sine, noise, zero), stop_on_overflow, flash_main, flash_ref
// (builtin:<image> or <file>@<offset>), camera, camera_width, camera_height,
// camera_fps. Numbers are decimal, 0x hex, or (rates) like 40e6; switches
// are on/off, true/false, yes/no or 1/0.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/ftdi/ft_backend.h"
#include "sim/sim_device_config.h"

struct QelSimBusConfig {
  std::vector<QelSimDeviceConfig> devices;
  std::vector<QelFtListEntry> extra;
};

// False with "line N: reason" (or a file-wide reason) when the text is not
// a valid configuration.
bool QelSimParseConfig(std::string_view text, QelSimBusConfig* config, std::string* error);
bool QelSimReadConfigFile(const std::string& path, QelSimBusConfig* config, std::string* error);
