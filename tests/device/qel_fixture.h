// A device object over one simulated device on the test clock, with the
// service's real client interface (on the test's own port block, no client
// connected) and the simulated webcams as the camera's video sources. The
// test thread is the worker.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/config/qel_config.h"
#include "common/runtime/locked_status.h"
#include "service/client/service_dll_interface.h"
#include "service/device/ft_interface.h"
#include "service/device/qel.h"
#include "sim/sim_device_config.h"
#include "tests/sim/sim_service_test.h"

class QelTest : public SimServiceTest {
 protected:
  QelTest() = default;
  ~QelTest() override;

  // Adds a device to the bus, makes the device object over it (controller
  // kind from the device's series) and, unless told not to, switches the
  // power on.
  Qel& Make(const QelSimDeviceConfig& device = {}, bool power = true);
  // Make, then Open: link tested and configuration loaded.
  Qel& MakeOpen(const QelSimDeviceConfig& device = {});
  // Make, then the communication test passed.
  Qel& MakeLinked(const QelSimDeviceConfig& device = {});

  uint32_t Reg(uint32_t reg) const { return config.Registers().RegisterGet(reg); }
  // The register as a client reads it through the device object; 0xDEADBEEF
  // when the device did not answer.
  uint32_t ReadBack(uint32_t reg);
  uint32_t ReadRequests(uint8_t reg) { return Device().Stats().registerReadRequests[reg]; }

  QelStatusWord status;
  QelConfig config;
  FtInterface ft;
  QelServiceDllInterface service{status};
  // The camera's video sources, taken by Make: the simulated webcams.
  QelVideoSourceFactory sources;
  std::unique_ptr<Qel> qel;
};
