#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/ftdi/d2xx.h"
#include "sim/sim_ft_backend.h"
#include "tests/sim/sim_host.h"

namespace {

// A second thread unplugs and plugs the device while the worker uses it:
// every call answers a status the driver can give for a lost device, and the
// device keeps working once it stays plugged in.
TEST(SimDeviceThreads, UnplugFromAnotherThreadWhileTheWorkerCallsTheDriver) {
  QelSimDeviceConfig config;
  config.bootMs = 0;
  QelSimFtBackend bus;
  QelSimDevice& device = bus.AddDevice(config);
  QelFtSetBackendForTest(&bus);
  char serial[] = "QS000001";
  std::atomic<bool> done{false};
  std::atomic<int> unexpected{0};

  std::thread worker([&] {
    const std::vector<uint8_t> request = SimRegisterReadRequest(1);
    uint8_t buffer[256];
    while (!done.load()) {
      FT_HANDLE h = nullptr;
      const FT_STATUS open = FT_OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &h);
      if (open != FT_OK) {
        if (open != FT_DEVICE_NOT_FOUND) ++unexpected;
        continue;
      }
      DWORD n = 0;
      UCHAR pins = 0;
      const FT_STATUS statuses[] = {
          FT_SetBitMode(h, 0xC8, 0x20),
          FT_SetBitMode(h, 0xFF, 0x40),
          FT_Write(h, const_cast<uint8_t*>(request.data()), static_cast<DWORD>(request.size()), &n),
          FT_GetQueueStatusEx(h, &n),
          FT_Read(h, buffer, sizeof buffer, &n),
          FT_GetBitMode(h, &pins),
      };
      for (FT_STATUS s : statuses)
        if (s != FT_OK && s != FT_IO_ERROR) ++unexpected;
      if (FT_Close(h) != FT_OK) ++unexpected;
    }
  });
  for (int i = 0; i < 300; ++i) {
    device.Unplug();
    std::this_thread::yield();
    device.Plug();
  }
  done = true;
  worker.join();
  EXPECT_EQ(unexpected.load(), 0);

  FT_HANDLE h = nullptr;
  ASSERT_EQ(FT_OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &h), FT_OK);
  ASSERT_EQ(FT_SetBitMode(h, 0xFF, 0x40), FT_OK);
  const std::vector<uint8_t> request = SimRegisterReadRequest(1);
  DWORD n = 0;
  ASSERT_EQ(FT_Write(h, const_cast<uint8_t*>(request.data()), static_cast<DWORD>(request.size()), &n), FT_OK);
  uint8_t buffer[64];
  ASSERT_EQ(FT_Read(h, buffer, sizeof buffer, &n), FT_OK);
  EXPECT_EQ(n, 20u);
  EXPECT_EQ(device.Stats().decodeErrors, 0u);
  EXPECT_EQ(FT_Close(h), FT_OK);
  QelFtSetBackendForTest(nullptr);
}

}  // namespace
