// The I/O object of one powered simulated device on the test clock, with
// the stream parser's real peers: the service's client interface (on the
// test's own port block, no client connected), the device's data logs and
// imaging on fake cameras. The test thread is the worker.
#pragma once

#include <cstdint>
#include <vector>

#include "common/config/qel_config.h"
#include "common/runtime/locked_status.h"
#include "service/camera/imaging.h"
#include "service/client/service_dll_interface.h"
#include "service/device/ft_interface.h"
#include "service/device/qel_io.h"
#include "service/logs/datalog_collection.h"
#include "tests/camera/fake_cameras.h"
#include "tests/sim/sim_service_test.h"

class IoTest : public SimServiceTest {
 protected:
  // The main chip (200) of the default device, and the general-purpose
  // subsector of its default flash image.
  static constexpr uint32_t kChip = QelSimDevice::kFlashMain;
  static constexpr uint32_t kSubsector = 0xFE0000;

  IoTest();
  ~IoTest() override;

  std::vector<uint8_t> Flash(uint32_t address, uint32_t size) { return Device().FlashBytes(kChip, address, size); }

  QelStatusWord status;
  QelConfig config;
  FtInterface ft;
  QelDatalogCollection logs{config, status};
  FakeCameras cameras;
  QelServiceDllInterface service{status};
  QelImaging imaging{service, logs, status, cameras.Factory()};
  FT_HANDLE h = AddPoweredDevice();
  QelIo io{h, ft, config.Registers(), status, service, logs, imaging};

 private:
  FT_HANDLE AddPoweredDevice();
};
