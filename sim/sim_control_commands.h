// The text commands of the simulator's control channel, one line each, with
// a device given by its index on the bus. Each answers one line: "ok",
// "ok" and key=value pairs, or "error" and the reason.
//
//   devices                          number of devices
//   plug N | unplug N
//   mute N on|off                    no replies at all
//   mute-register N R on|off         no reply for register R
//   status N on|off                  status packets (off: none at all)
//   stall N on|off                   writes take nothing
//   bandwidth N BYTES_PER_S          USB rate of the FIFO drain
//   overflow N                       the next frame is dropped, the latch set
//   inject N HEX                     raw bytes into the stream
//   fail N CALL STATUS               the next such driver call fails; CALL is
//                                    list (the bus), open, close, read, write,
//                                    queue, purge, set-bit-mode, get-bit-mode,
//                                    latency, flow, usb-parameters, timeouts
//   flash-busy N main|ref on|off     the chip stays busy
//   flash-protect N main|ref on|off  the chip ignores program and erase
//   boot-check N on|off
//   stats N                          counters of the device
//   register-reads N R               "ok reads=" and the reads of register R
//                                    the device was asked for, answered or not
//   flash-read N main|ref ADDR BYTES  "ok" and the chip's bytes in hex
//                                    (decimal address, at most 65536 bytes)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class QelSimFtBackend;

// The most bytes one flash-read answers (a 64 KB area in one line).
inline constexpr uint64_t QEL_SIM_FLASH_READ_MAX_BYTES = 65536;

std::string QelSimControlCommand(QelSimFtBackend& bus, std::string_view line);
