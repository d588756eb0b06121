/*
 * Builds the objects an imaging test works on, takes them down again, and turns the imaging
 * object's calls into values that compare and print. SetUp makes the service's client interface,
 * but the imaging object is made only when a test first calls Imaging(), so its constructor meets
 * the cameras and status bits as the test has set them by then. Images reach the test through the
 * fake client, so ReceiveImage and CaptureAsync need ConnectClient first.
 */
#include "tests/camera/imaging_fixture.h"

#include <cstring>
#include <filesystem>
#include <ostream>

#include "common/channel/channel_ids.h"
#include "common/runtime/log.h"
#include "common/runtime/status_bits.h"
#include "tests/support/port_block.h"
#include "tests/support/wait_until.h"

namespace {

constexpr int kLongWaitMs = 30000;

}  // namespace

// GoogleTest prints through this operator when a comparison fails, for example "640x480 max
// 921600".
std::ostream& operator<<(std::ostream& out, const Extents& e) {
  return out << e.width << "x" << e.height << " max " << e.maxBytes;
}

std::ostream& operator<<(std::ostream& out, const Properties& p) {
  return out << "res " << p.resolution << " format " << p.format << " colour " << p.colour << " jpeg " << p.jpeg
             << " png " << p.png;
}

std::vector<double> BarrelCalibration() {
  // The focal length is 500 pixels both ways and the centre (320, 240) is the middle of 640 x 480;
  // k1 = -0.3 gives the barrel shape.
  return {500, 0, 320, 0, 500, 240, 0, 0, 1, -0.3, 0.1, 0, 0, 0};
}

cv::Mat RawImage(const std::vector<uint8_t>& bytes, uint32_t width, uint32_t height, int channels) {
  cv::Mat image(static_cast<int>(height), static_cast<int>(width), CV_8UC(channels));
  // A byte count that does not fit gives an empty matrix instead of a partly filled one; 640 x 480
  // with 3 channels takes exactly 921600 bytes.
  if (bytes.size() != image.total() * image.elemSize()) return {};
  std::memcpy(image.data, bytes.data(), bytes.size());
  return image;
}

void ImagingTest::SetUp() {
  LogResetForTest();
  TestPortBase();
  mService = std::make_unique<QelServiceDllInterface>(mStatus);
}

void ImagingTest::TearDown() {
  // A fetch waiting for a held frame ends at once; a capture thread stopped
  // at the gate goes on.
  mCameras.FreeRun();
  mCaptureGate.Release();
  // The imaging object was built on *mService, so it goes before the service does.
  mImaging.reset();
  mClient.reset();
  mService.reset();
}

QelImaging& ImagingTest::Imaging() {
  if (!mImaging) {
    mImaging = std::make_unique<QelImaging>(*mService, mLogs, mStatus, mCameras.Factory(),
                                            [this] { mCaptureGate.Pass(); });
  }
  return *mImaging;
}

void ImagingTest::Open() { ASSERT_TRUE(Imaging().SetCameraId(0)); }

void ImagingTest::ConnectClient() {
  mClient = std::make_unique<FakeClient>();
  ASSERT_TRUE(mClient->Connect());
  mClient->StartKeepAlive();
  ASSERT_TRUE(WaitUntil([&] { return mStatus.IsBitSet(QEL_STATUS_SVC_CONN); }, kLongWaitMs));
}

std::vector<uint8_t> ImagingTest::ReceiveImage() {
  const std::vector<uint8_t> word = mClient->ReadReplyData(QEL_CHANNEL_IMAGE, 4);
  // The length comes lowest byte first: 00 10 0E 00 is 0x000E1000, or 921600. The top byte is made
  // unsigned before its shift, because from 128 up the result would not fit an int.
  const uint32_t length = word[0] | word[1] << 8 | word[2] << 16 | static_cast<uint32_t>(word[3]) << 24;
  return mClient->ReadReplyData(QEL_CHANNEL_IMAGE, length);
}

std::vector<uint8_t> ImagingTest::CaptureAsync() {
  const uint32_t sent = Imaging().CaptureImageAsync();
  EXPECT_GT(sent, 0u);
  if (sent == 0) return {};
  std::vector<uint8_t> image = ReceiveImage();
  EXPECT_EQ(image.size(), sent);
  return image;
}

Extents ImagingTest::GetExtents() {
  Extents e;
  Imaging().GetExtents(&e.width, &e.height, &e.maxBytes);
  return e;
}

Properties ImagingTest::GetProperties() {
  Properties p;
  Imaging().GetProperties(&p.resolution, &p.format, &p.colour, &p.jpeg, &p.png);
  return p;
}

std::string ImagingTest::StartImageLog() {
  const std::string folder = "C:\\Data\\Orvane\\camera\\";
  std::filesystem::create_directories(mRoot.Map(folder));
  mLogs.UpdateLogfileName(QEL_LOG_ID_IMAGE, folder + "run_IMAGE.bin");
  mLogs.StartLogging(QEL_LOG_ID_IMAGE);
  // The name is read back from the log after the start, then mapped to its place under the test's
  // root.
  return mRoot.Map(mLogs.Image().LogfileName());
}

std::string ImagingTest::Log() const { return ReadFileText(mRoot.LogFile()); }

size_t ImagingTest::LogCount(const std::string& text) const {
  return CountOccurrences(Log(), text);
}

// ThreadSanitizer watches OpenCV's helper libraries without their
// instrumentation: TBB's workers (OpenCV's parallel loops) synchronise in
// code it does not see, and GDAL (one of OpenCV's image codecs) takes its
// own two locks in both orders on one thread. Neither is this project's.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libtbb.so\n"
         "race:libtbb.so\n"
         "deadlock:libgdal.so\n";
}
