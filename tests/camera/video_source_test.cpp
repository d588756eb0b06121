// The video sources behind the imaging object: the registry of back ends
// and which one a process uses, the simulated webcam as a source, and
// OpenCV's video capture on a machine without a camera.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include <opencv2/core.hpp>

#include "common/runtime/status_bits.h"
#include "platform/ftdi/ft_backend.h"
#include "platform/ftdi/ft_none_backend.h"
#include "service/camera/imaging.h"
#include "service/camera/opencv_video_source.h"
#include "service/camera/video_backend.h"
#include "service/camera/webcam_id_finder.h"
#include "sim/sim_camera.h"
#include "sim/sim_ft_backend.h"
#include "sim/sim_video_source.h"
#include "tests/camera/fake_cameras.h"
#include "tests/camera/imaging_fixture.h"

namespace {

// OpenCV's camera back ends (GStreamer, V4L2, gphoto2 over libusb) are not
// built with the sanitizers: under them a probe of ten indices takes
// minutes and reports the back ends' own leaks.
bool Sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return true;
#endif
#endif
  return false;
}

// Why a test of OpenCV's own capture cannot run here; empty when it can.
const char* NoRealCaptureTest() {
  if (::access("/dev/video0", F_OK) == 0) return "this machine has a video device";
  if (Sanitized()) return "OpenCV's camera back ends are not instrumented";
  return "";
}

// A simulated device, with a webcam of the given size (frames at every
// read) or none.
QelSimDeviceConfig Device(const char* serial, std::optional<std::pair<uint32_t, uint32_t>> camera) {
  QelSimDeviceConfig config;
  config.serial = serial;
  config.camera = camera.has_value();
  if (camera) std::tie(config.cameraWidth, config.cameraHeight) = *camera;
  config.cameraFps = 0;
  return config;
}

const std::pair<uint32_t, uint32_t> kVga{640, 480};

TEST(VideoSourceSelection, TheSimulatedWebcamOnlyWhereTheSimulatedHardwareHasACamera) {
  QelFtNoneBackend none;
  QelSimFtBackend empty;
  QelSimFtBackend withoutCamera;
  withoutCamera.AddDevice(Device("QS000001", std::nullopt));
  QelSimFtBackend withCamera;
  withCamera.AddDevice(Device("QS000001", std::nullopt));
  withCamera.AddDevice(Device("QS000002", kVga));
  // A camera whose device is unplugged now still selects the simulator.
  QelSimFtBackend unplugged;
  unplugged.AddDevice(Device("QS000001", kVga)).Unplug();

  const struct {
    const char* name;
    QelFtBackend& backend;
    bool sim;
  } cases[] = {
      {"no FTDI devices", none, false},
      {"simulator without devices", empty, false},
      {"simulator without a camera", withoutCamera, false},
      {"simulator with a camera", withCamera, true},
      {"simulator with an unplugged camera", unplugged, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QelSimVideoServes(c.backend), c.sim);
  }
}

// A back end of the test's own: it serves while told to, and its sources
// open no camera.
std::atomic<bool> gTestBackendServes{false};
class NoCameraSource final : public QelVideoSource {
 public:
  bool Open(uint32_t) override { return false; }
  bool IsOpened() const override { return false; }
  bool Read(cv::Mat& frame) override {
    frame.release();
    return false;
  }
  double Get(int) override { return 0.0; }
  bool Set(int, double) override { return false; }
  void Release() override {}
};

TEST(VideoBackends, ARegisteredBackEndServesWhenItSaysSoElseThePlatform) {
  QelRegisterVideoBackend("test-none", QelVideoBackend{[] { return gTestBackendServes.load(); },
                                                       [] { return std::unique_ptr<QelVideoSource>(new NoCameraSource); }});
  // Nothing in this program makes the simulator's registration: its FTDI
  // backend is not the simulator's anyway.
  gTestBackendServes.store(false);
  EXPECT_EQ(QelChooseVideoBackend(), "platform");
  gTestBackendServes.store(true);
  EXPECT_EQ(QelChooseVideoBackend(), "test-none");
  gTestBackendServes.store(false);

  const QelVideoSourceFactory sources = QelVideoBackendSources("test-none");
  ASSERT_TRUE(sources);
  EXPECT_NE(dynamic_cast<NoCameraSource*>(sources().get()), nullptr);
  EXPECT_NE(dynamic_cast<QelOpenCvVideoSource*>(QelVideoBackendSources("platform")().get()), nullptr);
  EXPECT_FALSE(QelVideoBackendSources("no-such-backend"));
}

// The simulated hardware installed as the process's FTDI backend.
class SimWebcamSourceTest : public ImagingTest {
 protected:
  void SetUp() override {
    ImagingTest::SetUp();
    mBus.AddDevice(Device("QS000001", kVga));
    mBus.AddDevice(Device("QS000002", std::nullopt));
    mBus.AddDevice(Device("QS000003", std::make_pair(320u, 240u)));
    QelFtSetBackendForTest(&mBus);
  }
  void TearDown() override {
    mImaging.reset();
    QelFtSetBackendForTest(nullptr);
    ImagingTest::TearDown();
  }

  QelSimFtBackend mBus;
};

TEST_F(SimWebcamSourceTest, FramesArriveAsThreeChannelMatricesOfThePattern) {
  const QelVideoSourceFactory sources = QelSimVideoSources();
  std::unique_ptr<QelVideoSource> source = sources();
  ASSERT_TRUE(source->Open(1));
  EXPECT_EQ(source->Get(3), 320.0);
  cv::Mat frame;
  for (uint32_t n = 0; n < 3; ++n) {
    ASSERT_TRUE(source->Read(frame));
    ASSERT_EQ(frame.type(), CV_8UC3);
    EXPECT_EQ(cv::norm(frame, FakeCameras::Picture(n, 320, 240), cv::NORM_INF), 0);
  }
  EXPECT_TRUE(source->Set(3, 640));
  ASSERT_TRUE(source->Read(frame));
  EXPECT_EQ(frame.cols, 640);

  // One source has a camera at a time; a closed source reads nothing.
  EXPECT_FALSE(sources()->Open(1));
  source->Release();
  EXPECT_FALSE(source->Read(frame));
  EXPECT_TRUE(frame.empty());
  EXPECT_FALSE(source->Open(2));
  EXPECT_FALSE(source->Open(0x80000000u));
}

TEST_F(SimWebcamSourceTest, TheImagingObjectFindsAndOpensASimulatedWebcam) {
  mImaging = std::make_unique<QelImaging>(*mService, mLogs, mStatus, QelSimVideoSources());
  ASSERT_TRUE(mImaging->EnableCamera(true));
  EXPECT_EQ(mImaging->GetCameraId(), 1u);
  EXPECT_TRUE(mStatus.IsBitSet(QEL_STATUS_CAMERA));
  EXPECT_EQ(GetProperties(), (Properties{103, 1, 1, 95, 3}));
  mImaging->SetResolution(102);
  EXPECT_EQ(GetProperties().resolution, 102u);
  // The device goes away with its camera.
  mBus.Device(2).Unplug();
  EXPECT_FALSE(mImaging->SetCameraId(1));
}

TEST(OpenCvVideoSource, FindsNoCameraWhereThereIsNone) {
  if (*NoRealCaptureTest() != '\0') GTEST_SKIP() << NoRealCaptureTest();
  const QelVideoSourceFactory sources = QelPlatformVideoSources();
  QelWebcamIdFinder finder(sources);
  EXPECT_EQ(finder.Find(), 0xFFFFu);

  // Indices from 100 up name OpenCV back ends, not cameras.
  QelOpenCvVideoSource source;
  for (const uint32_t index : {0u, 200u, 1200u}) {
    SCOPED_TRACE(index);
    EXPECT_FALSE(source.Open(index));
    EXPECT_FALSE(source.IsOpened());
    cv::Mat frame;
    EXPECT_FALSE(source.Read(frame));
    EXPECT_EQ(source.Get(3), 0.0);
  }
}

class OpenCvImagingTest : public ImagingTest {};

TEST_F(OpenCvImagingTest, EnablingTheCameraFailsWhereThereIsNone) {
  if (*NoRealCaptureTest() != '\0') GTEST_SKIP() << NoRealCaptureTest();
  mImaging = std::make_unique<QelImaging>(*mService, mLogs, mStatus, QelPlatformVideoSources());
  EXPECT_FALSE(mImaging->EnableCamera(true));
  EXPECT_EQ(mImaging->GetCameraId(), 0xFFFFu);
  EXPECT_FALSE(mStatus.IsBitSet(QEL_STATUS_CAMERA));
}

}  // namespace
