// The I/O object of one powered simulated device on the test clock, with
// the stream parser's real peers: the service's client interface (on the
// test's own port block, no client connected), the device's data logs and
// imaging on fake cameras. The test thread is the worker.
#pragma once

#include <cstdint>
#include <vector>

#include "service/device/qel_io.h"
#include "tests/io/io_peers.h"
#include "tests/sim/sim_service_test.h"

// SimServiceTest comes first: it sets the port base the peers' client
// interface listens on.
class IoTest : public SimServiceTest, protected IoPeers {
 protected:
  // The main chip (200) of the default device, and the general-purpose
  // subsector of its default flash image.
  static constexpr uint32_t kChip = QelSimDevice::kFlashMain;
  static constexpr uint32_t kSubsector = 0xFE0000;

  IoTest();
  ~IoTest() override;

  std::vector<uint8_t> Flash(uint32_t address, uint32_t size) { return Device().FlashBytes(kChip, address, size); }

  FT_HANDLE h = AddPoweredDevice();
  QelIo io{h, ft, config.Registers(), status, service, logs, imaging};

 private:
  FT_HANDLE AddPoweredDevice();
};
