/*
 * Runs simulated webcams against a simulated bus whose devices may or may not carry a camera. The
 * fixture builds a fresh bus for each test; a webcam opens a camera on it by index, then reads
 * frames or sets properties by number. The tests cover camera numbering, the picture in a frame
 * and its pace on the virtual clock, size changes, and what releasing, unplugging and replugging
 * do.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "sim/sim_camera.h"
#include "sim/sim_ft_backend.h"
#include "sim/sim_webcam.h"
#include "tests/support/virtual_clock.h"

namespace {

QelSimDeviceConfig Device(const char* serial, bool camera, uint32_t width = 640, uint32_t height = 480) {
  QelSimDeviceConfig config;
  config.serial = serial;
  config.camera = camera;
  config.cameraWidth = width;
  config.cameraHeight = height;
  return config;
}

// Pixels are stored row by row, three bytes each in the order blue, green, red. In a frame 640
// wide, (4, 8) starts at byte (8 * 640 + 4) * 3 = 15372. The caller keeps x and y inside the
// frame, as nothing is checked here.
std::array<uint8_t, 3> Pixel(const QelSimVideoFrame& frame, uint32_t x, uint32_t y) {
  const size_t at = (size_t{y} * frame.width + x) * 3;
  return {frame.pixels[at], frame.pixels[at + 1], frame.pixels[at + 2]};
}

class SimWebcamTest : public ::testing::Test {
 protected:
  SimWebcamTest() {
    // The device without a camera sits in the middle, so that camera index 1 is bus device 2.
    bus.AddDevice(Device("QS000001", true));
    bus.AddDevice(Device("QS000002", false));
    bus.AddDevice(Device("QS000003", true, 320, 240));
  }

  VirtualClock clock;
  QelSimFtBackend bus;
};

TEST_F(SimWebcamTest, IndicesAreTheCamerasOfPluggedDevices) {
  QelSimWebcam webcam(bus);
  EXPECT_FALSE(webcam.IsOpened());
  const struct {
    int index;
    bool opens;
    double width;
  } cases[] = {{0, true, 640}, {1, true, 320}, {2, false, 0}, {-1, false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    // The same object is opened again and again, so a failed Open after a good one must also leave
    // it closed, with width 0.
    EXPECT_EQ(webcam.Open(c.index), c.opens);
    EXPECT_EQ(webcam.IsOpened(), c.opens);
    EXPECT_EQ(webcam.Get(3), c.width);
  }
  // Unplugging the first device moves the second camera to index 0.
  bus.Device(0).Unplug();
  ASSERT_TRUE(webcam.Open(0));
  EXPECT_EQ(webcam.Get(3), 320);
  EXPECT_FALSE(webcam.Open(1));
}

TEST_F(SimWebcamTest, FramesCarryTheirCounterInTheTestPattern) {
  QelSimWebcam webcam(bus);
  ASSERT_TRUE(webcam.Open(0));
  QelSimVideoFrame frame;
  for (uint32_t n = 0; n < 6; ++n) {
    ASSERT_TRUE(webcam.Read(frame));
    ASSERT_EQ(frame.width, 640u);
    ASSERT_EQ(frame.height, 480u);
    ASSERT_EQ(frame.pixels.size(), 640u * 480 * 3);
    EXPECT_EQ(QelSimWebcamCounter(frame), n);
  }
  // Frame 5: cells 0 and 2 of the strip white, cell 1 black; elsewhere
  // blue = 255 x / 639, green = 255 y / 479, red = 8 x 5.
  EXPECT_EQ(Pixel(frame, 4, 4), (std::array<uint8_t, 3>{255, 255, 255}));
  // x = 4, 12 and 20 fall in cells 0, 1 and 2; counter 5 is 101 in binary, hence white, black,
  // white.
  EXPECT_EQ(Pixel(frame, 12, 4), (std::array<uint8_t, 3>{0, 0, 0}));
  EXPECT_EQ(Pixel(frame, 20, 7), (std::array<uint8_t, 3>{255, 255, 255}));
  EXPECT_EQ(Pixel(frame, 300, 100), (std::array<uint8_t, 3>{119, 53, 40}));
  EXPECT_EQ(Pixel(frame, 639, 479), (std::array<uint8_t, 3>{255, 255, 40}));
  // Row 8 is already below the strip. Fractions are dropped: 255 * 4 / 639 is about 1.6 and gives
  // 1.
  EXPECT_EQ(Pixel(frame, 4, 8), (std::array<uint8_t, 3>{1, 4, 40}));
  for (uint32_t y = 0; y < 480; y += 37)
    for (uint32_t x = 0; x < 640; x += 41) ASSERT_EQ(Pixel(frame, x, y), QelSimWebcamPixel(5, x, y, 640, 480));

  // 30 frames a second on the process clock.
  const uint64_t before = clock.NowNs();
  for (int n = 0; n < 30; ++n) ASSERT_TRUE(webcam.Read(frame));
  EXPECT_NEAR(static_cast<double>(clock.NowNs() - before) / 1e6, 1000.0, 35.0);
  // The first six reads gave counters 0 to 5, so thirty more end at 35.
  EXPECT_EQ(QelSimWebcamCounter(frame), 35u);
}

TEST_F(SimWebcamTest, SizeAndPropertiesAsACaptureDeviceTakesThem) {
  QelSimWebcam webcam(bus);
  ASSERT_TRUE(webcam.Open(0));
  // The rows build on each other: a refused value leaves the size set by the last accepted one.
  const struct {
    int property;
    double value;
    bool accepted;
    double width, height;
  } cases[] = {
      {3, 1024, true, 1024, 768},  // a width picks its size
      {4, 768, true, 1024, 768},   // a height must match it
      {4, 600, false, 1024, 768},
      {3, 1000, false, 1024, 768},
      {3, 2592, true, 2592, 1944},
      {4, -1, false, 2592, 1944},
      {3, 320, true, 320, 240},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.property << " = " << c.value);
    EXPECT_EQ(webcam.Set(c.property, c.value), c.accepted);
    EXPECT_EQ(webcam.Get(3), c.width);
    EXPECT_EQ(webcam.Get(4), c.height);
  }
  QelSimVideoFrame frame;
  ASSERT_TRUE(webcam.Read(frame));
  EXPECT_EQ(frame.width, 320u);
  EXPECT_EQ(frame.pixels.size(), 320u * 240 * 3);

  // Image properties are kept as given; unknown ones are refused.
  EXPECT_EQ(webcam.Get(10), 0.0);
  EXPECT_EQ(webcam.Get(11), 32.0);
  for (int property : {10, 11, 12, 13, 14, 20, 22}) {
    EXPECT_TRUE(webcam.Set(property, property + 0.5)) << property;
    EXPECT_EQ(webcam.Get(property), property + 0.5) << property;
  }
  EXPECT_FALSE(webcam.Set(99, 1.0));
  EXPECT_EQ(webcam.Get(99), 0.0);
  EXPECT_EQ(webcam.Get(5), 30.0);
}

TEST_F(SimWebcamTest, OneOpenerAtATimeAndUnplugEndsTheFrames) {
  QelSimWebcam first(bus);
  QelSimWebcam second(bus);
  ASSERT_TRUE(first.Open(0));
  EXPECT_FALSE(second.Open(0));
  EXPECT_TRUE(second.Open(1));
  first.Release();
  EXPECT_FALSE(first.IsOpened());
  EXPECT_EQ(first.Get(3), 0.0);
  QelSimVideoFrame frame;
  EXPECT_FALSE(first.Read(frame));
  EXPECT_TRUE(frame.Empty());
  ASSERT_TRUE(first.Open(0));

  bus.Device(0).Unplug();
  EXPECT_FALSE(first.Read(frame));
  EXPECT_TRUE(frame.Empty());
  bus.Device(0).Plug();
  // Plugging the device in again is enough: the webcam reads on without another Open.
  EXPECT_TRUE(first.Read(frame));

  // The process's backend, when it is the simulator.
  QelFtSetBackendForTest(&bus);
  QelSimWebcam process;
  first.Release();
  EXPECT_TRUE(process.Open(0));
  // The bus belongs to the fixture, so the process-wide pointer to it is cleared before the bus is
  // destroyed.
  QelFtSetBackendForTest(nullptr);
}

}  // namespace
