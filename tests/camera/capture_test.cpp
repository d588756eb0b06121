// Images as the client receives them on channel 16: the five formats in
// colour and grey, requested and frame-synchronised captures, a channel
// without room, failures on the capture thread, and undistortion.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "common/channel/channel_ids.h"
#include "common/runtime/qel_time.h"
#include "service/client/service_dll_interface.h"
#include "tests/camera/imaging_fixture.h"
#include "tests/support/datalog_reader.h"
#include "tests/support/thrown_code.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/wait_until.h"

namespace {

// The picture the fake camera took for the counter an image shows, in the
// image's colour mode.
cv::Mat ExpectedPicture(const cv::Mat& image) {
  const cv::Mat picture = FakeCameras::Picture(PictureCounter(image), image.cols, image.rows);
  if (image.channels() == 3) return picture;
  cv::Mat grey;
  cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
  return grey;
}

// Blue and green of a colour image: they depend on the pixel's place only
// (red carries the frame counter).
cv::Mat BlueGreen(const cv::Mat& image) {
  std::vector<cv::Mat> planes;
  cv::split(image, planes);
  planes.pop_back();
  cv::Mat out;
  cv::merge(planes, out);
  return out;
}

// The process clock at a tenth of real speed while it lives: the time
// limits of the code under test span ten times as long, while its sleeps
// and waits take real time.
class SlowClock {
 public:
  SlowClock() : mStartNs(GetTickCount64Ns()), mRealStart(std::chrono::steady_clock::now()) {
    mHook.ctx = this;
    mHook.now = [](void* ctx) {
      const auto* self = static_cast<SlowClock*>(ctx);
      const auto real = std::chrono::steady_clock::now() - self->mRealStart;
      return self->mStartNs + static_cast<uint64_t>(std::chrono::nanoseconds(real).count()) / 10;
    };
    mHook.sleep = [](void*, int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    TimeSetClockHook(&mHook);
  }
  ~SlowClock() { TimeSetClockHook(nullptr); }
  SlowClock(const SlowClock&) = delete;
  SlowClock& operator=(const SlowClock&) = delete;

 private:
  const uint64_t mStartNs;
  const std::chrono::steady_clock::time_point mRealStart;
  QelClockHook mHook{};
};

bool Same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Share of pixels (below the counter strip) whose blue or green is more than
// 2 away from the undistorted camera picture.
double ShareMoved(const cv::Mat& image) {
  const cv::Rect below(0, 16, image.cols, image.rows - 16);
  const cv::Mat expected = BlueGreen(FakeCameras::Picture(0, image.cols, image.rows))(below);
  cv::Mat diff;
  cv::absdiff(BlueGreen(image)(below), expected, diff);
  cv::Mat moved;
  cv::threshold(diff.reshape(1), moved, 2, 255, cv::THRESH_BINARY);
  return static_cast<double>(cv::countNonZero(moved)) / static_cast<double>(moved.total());
}

TEST_F(ImagingTest, EveryFormatAndColourModeDecodesToTheCameraPicture) {
  ConnectClient();
  Open();
  const struct {
    uint32_t format;
    bool lossless;
  } formats[] = {{QEL_IMAGE_FORMAT_JPEG, false},
                 {QEL_IMAGE_FORMAT_BMP, true},
                 {QEL_IMAGE_FORMAT_PNG, true},
                 {QEL_IMAGE_FORMAT_TIFF, true},
                 {QEL_IMAGE_FORMAT_RAW, true}};
  for (const uint32_t colour : {QEL_COLOR_MODE_COLOR, QEL_COLOR_MODE_GREY}) {
    const int channels = colour == QEL_COLOR_MODE_COLOR ? 3 : 1;
    for (const auto& f : formats) {
      SCOPED_TRACE(testing::Message() << "format " << f.format << " colour " << colour);
      Imaging().SetColorMode(colour);
      Imaging().SetFormat(f.format);
      const std::vector<uint8_t> bytes = CaptureAsync();
      ASSERT_FALSE(bytes.empty());
      EXPECT_LE(bytes.size(), GetExtents().maxBytes);

      cv::Mat image;
      if (f.format == QEL_IMAGE_FORMAT_RAW) {
        // Every pixel byte, no header.
        EXPECT_EQ(bytes.size(), colour == QEL_COLOR_MODE_COLOR ? 921600u : 307200u);
        image = RawImage(bytes, 640, 480, channels);
      } else {
        image = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
      }
      ASSERT_EQ(image.cols, 640);
      ASSERT_EQ(image.rows, 480);
      ASSERT_EQ(image.type(), CV_8UC(channels));
      const cv::Mat expected = ExpectedPicture(image);
      if (f.lossless) {
        EXPECT_TRUE(Same(image, expected));
      } else {
        EXPECT_LT(cv::norm(image, expected, cv::NORM_L1) / static_cast<double>(image.total() * channels), 2.0);
      }
    }
  }
}

TEST_F(ImagingTest, AnImageRequestGetsAPictureWhoseCaptureBeganAfterIt) {
  ConnectClient();
  Open();
  Imaging().SetFormat(QEL_IMAGE_FORMAT_RAW);
  mCameras.SetReadDelayMs(150);
  // A capture is under way when the request comes.
  const uint32_t before = mCameras.FramesTaken();
  EXPECT_EQ(Imaging().CaptureImageSync(), 0u);
  ASSERT_TRUE(WaitUntil([&] { return mCameras.FramesTaken() > before; }));
  const uint32_t requested = mCameras.FramesTaken();

  const std::vector<uint8_t> bytes = CaptureAsync();
  EXPECT_GE(PictureCounter(RawImage(bytes, 640, 480, 3)), requested);
}

// A frame-synchronised request that comes while the capture thread stands
// on its way into its wait, or while a camera read of another operation
// holds the capture lock: the request returns without waiting for either,
// and the capture it asked for follows once they are over.
TEST_F(ImagingTest, ACaptureRequestIsNeverLostNorMadeToWaitForTheCamera) {
  ConnectClient();
  std::thread holder;
  std::atomic<bool> holderDone{false};
  const struct {
    const char* name;
    // Holds the camera's frames, then takes the thread or the lock up.
    std::function<void()> hold;
    std::function<bool()> holding;
    std::function<void()> letGo;
  } cases[] = {
      {"the capture thread on its way into its wait",
       [&] {
         // A capture asked for and under way (its request taken), then let
         // through to stop on its way back into the wait.
         mCameras.HoldFrames();
         const uint32_t begun = mCameras.ReadsBegun();
         Imaging().CaptureImageSync();
         ASSERT_TRUE(WaitUntil([&] { return mCameras.ReadsBegun() > begun; }));
         mCaptureGate.Arm();
         mCameras.AllowFrames(1);
         ASSERT_TRUE(mCaptureGate.AwaitStopped());
       },
       [&] { return mCaptureGate.Stopped(); }, [&] { mCaptureGate.Release(); }},
      {"a camera read of a worker operation on another thread",
       [&] {
         mCameras.HoldFrames();
         const uint32_t begun = mCameras.ReadsBegun();
         holderDone.store(false);
         holder = std::thread([&] {
           Imaging().SetFormat(QEL_IMAGE_FORMAT_RAW);  // the estimate reads a frame
           holderDone.store(true);
         });
         ASSERT_TRUE(WaitUntil([&] { return mCameras.ReadsBegun() > begun; }));
       },
       [&] { return !holderDone.load(); },
       [&] {
         mCameras.AllowFrames(1);
         holder.join();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mImaging.reset();
    Open();
    Imaging().SetFormat(QEL_IMAGE_FORMAT_RAW);
    ASSERT_NO_FATAL_FAILURE(c.hold());

    // The request comes from a thread of its own, so that one that waited
    // would not hold the test.
    std::atomic<bool> returned{false};
    uint32_t sent = 0;
    std::thread requester([&] {
      sent = Imaging().CaptureImageSync();
      returned.store(true);
    });
    EXPECT_TRUE(WaitUntil([&] { return returned.load(); }));
    EXPECT_TRUE(c.holding()) << "the request waited for the camera";
    c.letGo();
    requester.join();
    if (sent > 0) ReceiveImage();

    // Only the capture asked for reads now; it takes the next frame.
    const uint32_t next = mCameras.FramesTaken();
    mCameras.FreeRun();
    EXPECT_TRUE(WaitUntil([&] { return mCameras.FramesTaken() > next; })) << "the request was lost";
    uint32_t counter = 0;
    ASSERT_TRUE(WaitUntil([&] {
      if (Imaging().CaptureImageSync() > 0) counter = PictureCounter(RawImage(ReceiveImage(), 640, 480, 3));
      return counter >= next;
    }));
  }
}

TEST_F(ImagingTest, AnImageRequestToACameraThatGivesNoFramesEndsWithoutAnImage) {
  Open();
  mCameras.SetReadsFail(true);
  VirtualClock clock(GetTickCount64Ns());
  const uint64_t start = clock.NowNs();
  EXPECT_EQ(Imaging().CaptureImageAsync(), 0u);
  EXPECT_GE(clock.NowNs() - start, uint64_t{QelImaging::kAsyncLimitMs} * 1000000);
}

TEST_F(ImagingTest, FrameSynchronisedImagesRepeatUntilTheNextCaptureCompletes) {
  ConnectClient();
  Open();
  Imaging().SetResolution(103);
  Imaging().SetFormat(QEL_IMAGE_FORMAT_RAW);
  mCameras.HoldFrames();
  // Nothing captured yet: nothing sent; the capture asked for waits for its
  // frame.
  EXPECT_EQ(Imaging().CaptureImageSync(), 0u);
  mCameras.AllowFrames(1);
  uint32_t sent = 0;
  ASSERT_TRUE(WaitUntil([&] { return (sent = Imaging().CaptureImageSync()) > 0; }));
  const std::vector<uint8_t> first = ReceiveImage();
  ASSERT_EQ(first.size(), sent);

  // The next capture waits for its frame: the same image goes again.
  EXPECT_EQ(Imaging().CaptureImageSync(), sent);
  EXPECT_EQ(ReceiveImage(), first);

  mCameras.AllowFrames(1);
  const uint32_t firstCounter = PictureCounter(RawImage(first, 320, 240, 3));
  uint32_t counter = firstCounter;
  ASSERT_TRUE(WaitUntil([&] {
    if (Imaging().CaptureImageSync() > 0) counter = PictureCounter(RawImage(ReceiveImage(), 320, 240, 3));
    return counter != firstCounter;
  }));
  EXPECT_EQ(counter, firstCounter + 1);
}

TEST_F(ImagingTest, AnImageTheChannelCannotTakeFailsARequestButOnlyDropsAFrameSynchronisedOne) {
  // A raw colour image of 47 x 178481 pixels has n = 25165821 bytes: the
  // empty image channel has n + 3 bytes free, one short of the length word.
  static_assert(47u * 178481u * 3u + 3u == QEL_DATA_CHANNEL_BYTES);
  // Two captures of 25 MB must fit into the request's 3000 ms also on a
  // loaded machine under the sanitizers.
  SlowClock clock;
  ConnectClient();
  const std::string logFile = StartImageLog();
  mCameras.SetSize(47, 178481);
  mCameras.SetStill(true);
  Imaging().SetFormat(QEL_IMAGE_FORMAT_RAW);  // JPEG has no room for 178481 rows
  Open();
  ASSERT_EQ(GetExtents().maxBytes, 25165821u);

  EXPECT_EQ(ThrownCode([&] { Imaging().CaptureImageAsync(); }), QEL_ERR_IMAGE_TOO_LARGE);
  EXPECT_EQ(ThrownCode([&] { EXPECT_EQ(Imaging().CaptureImageSync(), 0u); }), 0u);
  EXPECT_EQ(LogCount("Webcam image too large for channel: image size, available space = "), 2u);

  // Images that fit go out again.
  Imaging().SetCompression(QEL_IMAGE_FORMAT_PNG, 1);
  Imaging().SetFormat(QEL_IMAGE_FORMAT_PNG);
  uint32_t sent = 0;
  ASSERT_TRUE(WaitUntil([&] { return (sent = Imaging().CaptureImageSync()) > 0; }));
  const std::vector<uint8_t> png = ReceiveImage();
  const cv::Mat image = cv::imdecode(png, cv::IMREAD_UNCHANGED);
  EXPECT_EQ(image.cols, 47);
  EXPECT_EQ(image.rows, 178481);

  // The image log holds every image, those the channel refused included.
  mLogs.StopLogging(QEL_LOG_ID_IMAGE);
  const DatalogFile file = ReadDatalogFile(logFile);
  ASSERT_TRUE(file.ok) << file.error;
  ASSERT_EQ(file.records.size(), 3u);
  const cv::Mat still = FakeCameras::Picture(0, 47, 178481);
  const std::string raw(reinterpret_cast<const char*>(still.data), still.total() * still.elemSize());
  EXPECT_TRUE(file.records[0].payload == raw);
  EXPECT_TRUE(file.records[1].payload == raw);
  EXPECT_TRUE(file.records[2].payload == std::string(png.begin(), png.end()));
}

TEST_F(ImagingTest, OpenCvFailuresOnEitherThreadEndInTheFailureResults) {
  ConnectClient();
  Open();
  Imaging().SetFormat(QEL_IMAGE_FORMAT_RAW);
  Imaging().SetColorMode(QEL_COLOR_MODE_GREY);

  // Two-channel frames cannot be made grey: the capture thread logs it and
  // produces no image.
  mCameras.SetChannels(2);
  EXPECT_EQ(Imaging().CaptureImageSync(), 0u);
  ASSERT_TRUE(WaitUntil([&] { return LogCount("Image capture failed:") > 0; }));
  // On the worker: the estimate stays, an open fails.
  const Extents extents = GetExtents();
  EXPECT_EQ(ThrownCode([&] { Imaging().SetCompression(1, 50); }), 0u);
  EXPECT_EQ(GetExtents(), extents);
  EXPECT_FALSE(Imaging().SetCameraId(0));
  EXPECT_EQ(Imaging().GetCameraId(), 0xFFFFu);

  // The capture thread goes on once frames are usable again.
  mCameras.SetChannels(3);
  ASSERT_TRUE(Imaging().SetCameraId(0));
  uint32_t sent = 0;
  ASSERT_TRUE(WaitUntil([&] { return (sent = Imaging().CaptureImageSync()) > 0; }));
  EXPECT_EQ(ReceiveImage().size(), 307200u);
}

TEST_F(ImagingTest, CalibrationUndistortsTheImagesAndNineValuesChangeNothing) {
  ConnectClient();
  Open();
  Imaging().SetFormat(QEL_IMAGE_FORMAT_RAW);
  const std::vector<double> calibration = BarrelCalibration();
  std::vector<double> twelve(calibration.begin(), calibration.begin() + 12);  // 3 coefficients: no OpenCV model

  enum Expect { Camera, Undistorted };
  cv::Mat undistorted;
  const struct {
    const char* name;
    std::function<void(QelImaging&)> call;
    Expect expect;
  } steps[] = {
      {"no calibration", [](QelImaging&) {}, Camera},
      {"matrix alone", [&](QelImaging& i) { i.UpdateCalibration(calibration.data(), 9); }, Camera},
      {"five coefficients", [&](QelImaging& i) { i.UpdateCalibration(calibration.data(), 14); }, Undistorted},
      {"matrix alone again", [&](QelImaging& i) { i.UpdateCalibration(calibration.data(), 9); }, Undistorted},
      {"calibration off", [](QelImaging& i) { i.EnableCalibration(false); }, Camera},
      {"calibration on", [](QelImaging& i) { i.EnableCalibration(true); }, Undistorted},
      // Rebuilding the maps turns undistortion on again.
      {"off, then a new size", [](QelImaging& i) { i.EnableCalibration(false), i.SetResolution(102); }, Undistorted},
      {"a count OpenCV has no model for", [&](QelImaging& i) { i.UpdateCalibration(twelve.data(), 12); }, Camera},
      {"calibration on without maps", [](QelImaging& i) { i.EnableCalibration(true); }, Camera},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(ThrownCode([&] { s.call(Imaging()); }), 0u);
    const cv::Mat image = RawImage(CaptureAsync(), 640, 480, 3);
    ASSERT_FALSE(image.empty());
    if (s.expect == Camera) {
      EXPECT_TRUE(Same(image, ExpectedPicture(image)));
      continue;
    }
    // Barrel distortion removed: most pixels move, the centre stays.
    EXPECT_GT(ShareMoved(image), 0.3);
    const cv::Vec3b centre = image.at<cv::Vec3b>(240, 320);
    const cv::Vec3b camera = FakeCameras::Picture(0, 640, 480).at<cv::Vec3b>(240, 320);
    EXPECT_NEAR(centre[0], camera[0], 2);
    EXPECT_NEAR(centre[1], camera[1], 2);
    if (undistorted.empty()) undistorted = BlueGreen(image);
    EXPECT_TRUE(Same(BlueGreen(image), undistorted));
  }
}

TEST_F(ImagingTest, MapsAreAppliedOnlyToFramesOfTheirSize) {
  ConnectClient();
  Open();
  Imaging().SetFormat(QEL_IMAGE_FORMAT_RAW);
  const std::vector<double> calibration = BarrelCalibration();
  Imaging().UpdateCalibration(calibration.data(), static_cast<uint32_t>(calibration.size()));
  const cv::Mat undistorted = BlueGreen(RawImage(CaptureAsync(), 640, 480, 3));
  ASSERT_GT(ShareMoved(RawImage(CaptureAsync(), 640, 480, 3)), 0.3);

  const struct {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      // Maps for 1600 x 1200 are built while closed; the camera opens at
      // its own 640 x 480.
      {"size chosen while closed",
       [&] {
         Imaging().ReleaseCamera();
         Imaging().SetResolution(105);
         ASSERT_TRUE(Imaging().EnableCamera(true));
       }},
      // The camera refuses 1024 x 768 and keeps 640 x 480.
      {"size refused by the camera",
       [&] {
         mCameras.SetAcceptedSizes({{640, 480}});
         Imaging().SetResolution(100);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    EXPECT_EQ(GetExtents(), (Extents{640, 480, 921600}));
    const std::vector<uint8_t> bytes = CaptureAsync();
    ASSERT_EQ(bytes.size(), 921600u);
    // The maps were made again for the frames' size.
    EXPECT_TRUE(Same(BlueGreen(RawImage(bytes, 640, 480, 3)), undistorted));
  }
}

}  // namespace
