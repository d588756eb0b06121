#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "platform/ftdi/d2xx.h"
#include "sim/sim_ft_backend.h"
#include "tests/sim/sim_host.h"
#include "tests/support/temp_root.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/wait_until.h"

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
  // The unplugging starts once the worker runs, so that the two overlap.
  std::latch started(2);

  std::thread worker([&] {
    const std::vector<uint8_t> request = SimRegisterReadRequest(1);
    uint8_t buffer[256];
    started.arrive_and_wait();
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
  started.arrive_and_wait();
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

// The worker streams at the largest rate while the control channel's
// thread injects faults into the same device: the stream stays whole frames
// of exact ramp, and every dropped frame is counted.
TEST(SimDeviceThreads, ControlChannelActsWhileTheWorkerStreams) {
  TempRoot root;
  VirtualClock clock;
  QelSimDeviceConfig config;
  config.hwType = 6;
  QelSimFtBackend bus;
  QelSimDevice& device = bus.AddDevice(config);
  QelFtSetBackendForTest(&bus);
  const std::string path = root.Path() + "/control";
  std::string error;
  ASSERT_TRUE(bus.StartControlChannel(path, &error)) << error;

  char serial[] = "QS000001";
  FT_HANDLE h = nullptr;
  ASSERT_EQ(FT_OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &h), FT_OK);
  ASSERT_EQ(FT_SetBitMode(h, 0x80, 0x20), FT_OK);
  ASSERT_EQ(FT_SetBitMode(h, 0xC8, 0x20), FT_OK);
  ASSERT_EQ(FT_SetBitMode(h, 0xFF, 0x40), FT_OK);
  ASSERT_EQ(FT_SetTimeouts(h, 1, 1), FT_OK);
  clock.AdvanceMs(1000);
  std::vector<uint8_t> setup = SimRegisterWriteRequest(72, 2);
  SimAppend(setup, SimRegisterWriteRequest(28, 1));
  SimAppend(setup, SimUnit(0x10, 8));
  DWORD n = 0;
  ASSERT_EQ(FT_Write(h, setup.data(), static_cast<DWORD>(setup.size()), &n), FT_OK);

  std::atomic<bool> done{false};
  SimStream stream;
  std::latch started(2);  // the faults start once the worker streams
  std::thread worker([&] {
    SimPacketReader reader;
    std::vector<uint8_t> buffer(65536);
    const std::vector<uint8_t> read = SimRegisterReadRequest(2);
    started.arrive_and_wait();
    for (int i = 0; !done.load(); ++i) {
      DWORD got = 0;
      if (FT_Read(h, buffer.data(), static_cast<DWORD>(buffer.size()), &got) != FT_OK) break;
      stream.Add(reader.Feed(buffer.data(), got));
      if (i % 50 == 0) FT_Write(h, const_cast<uint8_t*>(read.data()), static_cast<DWORD>(read.size()), &got);
    }
  });
  SimControlClient control(path);
  started.arrive_and_wait();
  ASSERT_TRUE(control.connected);
  for (int i = 0; i < 200; ++i) {
    const char* commands[] = {"overflow 0", "bandwidth 0 20000000", "mute 0 on", "mute 0 off",
                              "bandwidth 0 40000000", "stats 0"};
    const std::string reply = control.Ask(commands[i % 6]);
    EXPECT_EQ(reply.substr(0, 2), "ok") << reply;
  }
  // A forced drop takes the next frame the device completes, and frames
  // complete only as the worker's reads move the test clock: a worker that
  // was not scheduled during the commands still owes them.
  EXPECT_TRUE(WaitUntil([&] { return device.Stats().framesDropped > 0; }));
  done = true;
  worker.join();
  const std::vector<uint8_t> stop = SimUnit(0x10, 9);
  ASSERT_EQ(FT_Write(h, const_cast<uint8_t*>(stop.data()), static_cast<DWORD>(stop.size()), &n), FT_OK);
  SimPacketReader reader;
  std::vector<uint8_t> buffer(65536);
  for (int i = 0; i < 2000; ++i) {
    DWORD got = 0;
    ASSERT_EQ(FT_Read(h, buffer.data(), static_cast<DWORD>(buffer.size()), &got), FT_OK);
    stream.Add(reader.Feed(buffer.data(), got));
  }
  const std::vector<uint64_t> frames = SimRampFrames(stream.samples, 64, 256);
  ASSERT_FALSE(frames.empty());
  // Every acquired frame either came whole or was counted as dropped.
  const QelSimStats stats = device.Stats();
  EXPECT_EQ(stats.framesAcquired - frames.size(), stats.framesDropped);
  EXPECT_GT(stats.framesDropped, 0u);
  EXPECT_EQ(stats.decodeErrors, 0u);
  EXPECT_EQ(FT_Close(h), FT_OK);
  QelFtSetBackendForTest(nullptr);
}

}  // namespace
