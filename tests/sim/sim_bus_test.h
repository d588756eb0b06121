// A bus of simulated devices on a virtual clock, installed as the process's
// FTDI backend, with the host-side steps tests repeat: open, power up,
// send units, drain the receive queue, read registers and pages, and pump
// the stream for a stretch of virtual time.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/ftdi/d2xx.h"
#include "sim/sim_ft_backend.h"
#include "tests/sim/sim_host.h"
#include "tests/support/virtual_clock.h"

class SimBusTest : public ::testing::Test {
 protected:
  SimBusTest();
  ~SimBusTest() override;

  QelSimDevice& Device(size_t i = 0) { return bus.Device(i); }

  FT_HANDLE Open(const char* serial = "QS000001");
  // Series-2 power cycle with the pins driven directly (0xC8: main chip,
  // 0xCC: reference), then FIFO mode and the boot time.
  FT_HANDLE OpenPowered(uint8_t cbus = 0xC8, const char* serial = "QS000001");
  void PowerCycle(FT_HANDLE h, uint8_t cbus);

  void Send(FT_HANDLE h, const std::vector<uint8_t>& bytes);
  void Command(FT_HANDLE h, uint8_t command) { Send(h, SimUnit(0x10, command)); }
  void WriteRegister(FT_HANDLE h, uint8_t reg, uint32_t value) { Send(h, SimRegisterWriteRequest(reg, value)); }
  // Everything waiting in the receive queue, without letting time pass.
  std::vector<uint8_t> Drain(FT_HANDLE h);
  std::vector<SimPacket> Exchange(FT_HANDLE h, const std::vector<uint8_t>& bytes);
  uint32_t ReadRegister(FT_HANDLE h, uint8_t reg);
  std::vector<uint8_t> ReadPage(FT_HANDLE h, uint32_t address);
  // Reads as a host does, with 1 ms time-outs, in 64 KB reads that wait the
  // time-out, until this much virtual time has passed; adds what came to
  // the stream.
  void Pump(FT_HANDLE h, uint64_t ms, SimStream& stream);

  VirtualClock clock;
  QelSimFtBackend bus;
  SimPacketReader reader;
};
