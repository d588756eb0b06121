// Opening, finding and releasing the camera, the settings and their
// refusals, the properties and the size estimate of the imaging object, on
// fake cameras.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "common/runtime/log.h"
#include "common/runtime/status_bits.h"
#include "common/config/camera_resolution.h"
#include "service/camera/random_tiles.h"
#include "service/camera/webcam_id_finder.h"
#include "tests/camera/imaging_fixture.h"
#include "tests/support/thrown_code.h"
#include "tests/support/virtual_clock.h"

namespace {

// Probed() keeps the order of the calls, so comparing with this list also shows that the search
// goes upwards and tries no index twice.
const std::vector<uint32_t> kAllIndices = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
// Stands for "no camera" as an id, and for each of the five properties while there is none.
constexpr uint32_t kNone = 0xFFFF;

TEST(WebcamIdFinder, ProbesTenIndicesAndKeepsTheHighestThatOpened) {
  const struct {
    std::set<uint32_t> indices;
    uint32_t found;
  } cases[] = {{{0, 1}, 1}, {{3}, 3}, {{0}, 0}, {{2, 9}, 9}, {{}, kNone}, {{10, 11}, kNone}};
  // With cameras at 0 and 1 the result is 1, since the highest index wins; cameras at 10 and 11
  // lie past the last index tried, 9, and so are not found.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.indices));
    FakeCameras cameras;
    cameras.SetIndices(c.indices);
    QelWebcamIdFinder finder(cameras.Factory());
    EXPECT_EQ(finder.Find(), c.found);
    EXPECT_EQ(finder.LastFound(), c.found);
    EXPECT_EQ(cameras.Probed(), kAllIndices);
    EXPECT_EQ(cameras.OpenNow(), 0u);  // every camera that opened was let go
  }
}

TEST_F(ImagingTest, WithoutACameraNothingOpensAndNothingIsReported) {
  ErrorSetLogProperties(QEL_LOG_PROPERTY_LEVEL, QEL_LOG_TRACE);
  mCameras.SetIndices({});
  // Both bits are set before the first Imaging() call, which runs the constructor. That shows the
  // constructor clearing the camera bit and leaving the USB bit alone.
  mStatus.SetBits(QEL_STATUS_CAMERA | QEL_STATUS_USB);
  Imaging();
  EXPECT_FALSE(mStatus.IsBitSet(QEL_STATUS_CAMERA));
  EXPECT_TRUE(mStatus.IsBitSet(QEL_STATUS_USB));

  EXPECT_FALSE(Imaging().EnableCamera(true));
  // Exactly one search has run by now: had the constructor searched as well, the ten indices would
  // be listed twice.
  EXPECT_EQ(mCameras.Probed(), kAllIndices);
  EXPECT_EQ(Imaging().GetCameraId(), kNone);
  EXPECT_EQ(GetExtents(), Extents{});
  EXPECT_EQ(GetProperties(), (Properties{kNone, kNone, kNone, kNone, kNone}));
  EXPECT_EQ(Imaging().GetCameraPropertyValue(10), 2004318071.0);
  EXPECT_EQ(Imaging().CaptureImageAsync(), 0u);
  EXPECT_EQ(Imaging().CaptureImageSync(), 0u);
  EXPECT_FALSE(mStatus.IsBitSet(QEL_STATUS_CAMERA));

  EXPECT_EQ(LogCount("Imaging ctor: Clearing QEL_STATUS_CAMERA"), 1u);
  EXPECT_EQ(LogCount("EnableCamera: Clearing QEL_STATUS_CAMERA"), 1u);
  EXPECT_EQ(LogCount("Enabling camera"), 1u);
  EXPECT_EQ(LogCount("EnableCamera: Setting QEL_STATUS_CAMERA"), 0u);
}

TEST_F(ImagingTest, EnablingOpensTheFoundCameraAndOnlyThenSetsTheCameraBit) {
  ErrorSetLogProperties(QEL_LOG_PROPERTY_LEVEL, QEL_LOG_STATUS);
  mCameras.SetIndices({0, 1});
  ASSERT_TRUE(Imaging().EnableCamera(true));
  EXPECT_EQ(Imaging().GetCameraId(), 1u);
  EXPECT_TRUE(mStatus.IsBitSet(QEL_STATUS_CAMERA));
  EXPECT_EQ(LogCount("EnableCamera: Setting QEL_STATUS_CAMERA"), 1u);
  const Extents open = GetExtents();
  EXPECT_EQ(open.width, 640u);
  EXPECT_EQ(open.height, 480u);
  EXPECT_GT(open.maxBytes, 0u);
  EXPECT_EQ(mCameras.OpenNow(), 1u);

  ASSERT_TRUE(Imaging().EnableCamera(false));
  EXPECT_FALSE(mStatus.IsBitSet(QEL_STATUS_CAMERA));
  EXPECT_EQ(mCameras.OpenNow(), 0u);
  EXPECT_EQ(Imaging().GetCameraId(), 1u);
  // Releasing keeps the id and the last byte estimate and sets only the size to 0. Closing through
  // id 0xFFFF, at the end of this test, clears the estimate too.
  EXPECT_EQ(GetExtents(), (Extents{0, 0, open.maxBytes}));
  EXPECT_EQ(LogCount("Releasing camera"), 1u);

  // The known id is opened again without a search; opening by id alone
  // leaves the camera bit to EnableCamera.
  const size_t probed = mCameras.Probed().size();
  ASSERT_TRUE(Imaging().EnableCamera(true));
  EXPECT_EQ(mCameras.Probed().size(), probed + 1);
  ASSERT_TRUE(Imaging().SetCameraId(0));
  EXPECT_FALSE(mStatus.IsBitSet(QEL_STATUS_CAMERA));
  EXPECT_EQ(Imaging().GetCameraId(), 0u);
  // One open source means that camera 1 was let go when camera 0 took over.
  EXPECT_EQ(mCameras.OpenNow(), 1u);

  // Id 0xFFFF closes the camera and succeeds.
  EXPECT_TRUE(Imaging().SetCameraId(kNone));
  EXPECT_EQ(mCameras.OpenNow(), 0u);
  EXPECT_EQ(GetExtents(), Extents{});
}

TEST_F(ImagingTest, ACameraThatDoesNotOpenOrGivesNoFrameLeavesNoCameraId) {
  const struct {
    const char* name;
    std::set<uint32_t> indices;
    bool readsFail;
  } cases[] = {{"index does not open", {}, false}, {"no frame within the fetch limit", {0}, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mCameras.SetIndices(c.indices);
    mCameras.SetReadsFail(c.readsFail);
    {
      // The fetch limit passes on virtual time: the test thread is the one
      // that waits.
      VirtualClock clock(GetTickCount64Ns());
      const uint64_t start = clock.NowNs();
      EXPECT_FALSE(Imaging().SetCameraId(0));
      if (c.readsFail) {
        // The limit is in milliseconds and the clock in nanoseconds, hence the factor. Only the
        // case with failing reads has a lower bound, because an index that does not open has no
        // frame to wait for.
        EXPECT_GE(clock.NowNs() - start, uint64_t{QelImaging::kFetchLimitMs} * 1000000);
      }
    }
    EXPECT_EQ(Imaging().GetCameraId(), kNone);
    EXPECT_EQ(mCameras.OpenNow(), 0u);
    // The failed open leaves nothing half done: no id, no open source, no size and no estimate,
    // the same state as with no camera at all.
    EXPECT_EQ(GetExtents(), Extents{});
    EXPECT_EQ(Imaging().CaptureImageSync(), 0u);
  }
}

TEST_F(ImagingTest, RefusedSettingsChangeNothingAndAcceptedOnesRecomputeTheEstimate) {
  Open();
  Imaging().SetFormat(QEL_IMAGE_FORMAT_BMP);  // an estimate that depends on the size alone
  const struct {
    const char* name;
    std::function<void(QelImaging&)> call;
    QelErrorCode code;
  } refusals[] = {
      {"resolution 99", [](QelImaging& i) { i.SetResolution(99); }, 0x232B0103},
      {"resolution 108", [](QelImaging& i) { i.SetResolution(108); }, 0x232B0103},
      {"format 5", [](QelImaging& i) { i.SetFormat(5); }, 0x232A0103},
      {"format 0", [](QelImaging& i) { i.SetFormat(0); }, 0x232A0103},
      {"colour mode 2", [](QelImaging& i) { i.SetColorMode(2); }, 0x232D0103},
      {"JPEG quality 101", [](QelImaging& i) { i.SetCompression(1, 101); }, 0x23200207},
      {"PNG compression 10", [](QelImaging& i) { i.SetCompression(3, 10); }, 0x23200207},
      {"video library switch", [](QelImaging& i) { i.EnableLibAv(1); }, 0x23231010},
      // Accepted, stores nothing, but the estimate is made again.
      {"compression of BMP", [](QelImaging& i) { i.SetCompression(2, 500); }, 0},
  };
  // Code 0 marks the one call that must not throw: 500 is beyond the limits of both JPEG and PNG,
  // yet BMP takes it without a range check. The state is read afresh for each case, so that a
  // refusal is measured against what held just before it.
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    const Properties properties = GetProperties();
    const Extents extents = GetExtents();
    const uint32_t frames = mCameras.FramesTaken();
    EXPECT_EQ(ThrownCode([&] { c.call(Imaging()); }), c.code);
    EXPECT_EQ(GetProperties(), properties);
    EXPECT_EQ(GetExtents(), extents);
    // An estimate fetches one frame.
    EXPECT_EQ(mCameras.FramesTaken(), frames + (c.code == 0 ? 1 : 0));
  }
}

TEST_F(ImagingTest, SettingsShowInThePropertiesAndTheEstimate) {
  Open();
  const struct {
    const char* name;
    std::function<void(QelImaging&)> call;
    Properties properties;
    Extents extents;  // maxBytes 0: not checked (a compressed size)
  } steps[] = {
      {"opened", [](QelImaging&) {}, {102, 1, 1, 95, 3}, {640, 480, 0}},
      {"JPEG quality 100", [](QelImaging& i) { i.SetCompression(1, 100); }, {102, 1, 1, 100, 3}, {640, 480, 0}},
      {"JPEG quality 0", [](QelImaging& i) { i.SetCompression(1, 0); }, {102, 1, 1, 0, 3}, {640, 480, 0}},
      {"PNG compression 9", [](QelImaging& i) { i.SetCompression(3, 9); }, {102, 1, 1, 0, 9}, {640, 480, 0}},
      {"raw", [](QelImaging& i) { i.SetFormat(9); }, {102, 9, 1, 0, 9}, {640, 480, 921600}},
      {"grey", [](QelImaging& i) { i.SetColorMode(16); }, {102, 9, 16, 0, 9}, {640, 480, 307200}},
      {"320 x 240", [](QelImaging& i) { i.SetResolution(103); }, {103, 9, 16, 0, 9}, {320, 240, 76800}},
      // Header 54 bytes and a palette of 256 greys.
      {"BMP", [](QelImaging& i) { i.SetFormat(2); }, {103, 2, 16, 0, 9}, {320, 240, 76800 + 54 + 1024}},
      {"colour", [](QelImaging& i) { i.SetColorMode(1); }, {103, 2, 1, 0, 9}, {320, 240, 230400 + 54}},
      {"2592 x 1944 raw", [](QelImaging& i) { i.SetResolution(107), i.SetFormat(9); }, {107, 9, 1, 0, 9},
       {2592, 1944, 2592 * 1944 * 3}},
  };
  // The steps build on one another, so their order matters: each row holds what the earlier calls
  // left, as PNG compression 9 stays in all rows after the one that sets it. Uncompressed sizes
  // follow from the pixels: 640 x 480 x 3 = 921600 raw, a third of that, 307200, in grey. The BMP
  // rows of 320 and 960 bytes are multiples of 4 and need no padding.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    s.call(Imaging());
    EXPECT_EQ(GetProperties(), s.properties);
    Extents extents = GetExtents();
    // A compressed size depends on the encoder, so it only has to be above 0. It is then set to 0
    // to match the table, which leaves width and height to the comparison below.
    if (s.extents.maxBytes == 0) {
      EXPECT_GT(extents.maxBytes, 0u);
      extents.maxBytes = 0;
    }
    EXPECT_EQ(extents, s.extents);
  }
}

TEST_F(ImagingTest, TheResolutionCodeComesFromTheWidthTheCameraReports) {
  ErrorSetLogProperties(QEL_LOG_PROPERTY_LEVEL, QEL_LOG_TRACE);
  std::vector<QelCameraResolution> sizes(std::begin(QEL_CAMERA_RESOLUTIONS), std::end(QEL_CAMERA_RESOLUTIONS));
  // A width outside the table: the code becomes 0xFFFF, while the extents still show the 1000 x
  // 750 that the camera reports.
  sizes.push_back({0xFFFF, 1000, 750});
  for (const auto& r : sizes) {
    SCOPED_TRACE(r.width);
    // The size must be set before the camera is opened again, since the code is worked out from
    // what the camera reports at that point.
    mCameras.SetSize(r.width, r.height);
    ASSERT_TRUE(Imaging().SetCameraId(0));
    EXPECT_EQ(GetProperties().resolution, r.code);
    const Extents extents = GetExtents();
    EXPECT_EQ(extents.width, r.width);
    EXPECT_EQ(extents.height, r.height);
  }
  // The count of the bare beginning shows that no size from the table wrote this line; the longer
  // text below then checks the numbers, in decimal and hex.
  EXPECT_EQ(LogCount("Unknown resolution. Width, height reported as: "), 1u);
  EXPECT_EQ(LogCount("Unknown resolution. Width, height reported as:  1000 (0x000003E8), 750 (0x000002EE)"), 1u);
}

TEST_F(ImagingTest, ACameraThatRefusesASizeKeepsItsOwn) {
  const struct {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> accepted;
    Extents extents;
    size_t refusalLines;
  } cases[] = {
      {"accepted", {{1024, 768}, {640, 480}}, {1024, 768, 1024 * 768 * 3}, 0},
      {"refused", {{640, 480}}, {640, 480, 640 * 480 * 3}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from 640 x 480, whatever size the one before it switched to.
    mCameras.SetSize(640, 480);
    mCameras.SetAcceptedSizes(c.accepted);
    Open();
    Imaging().SetFormat(QEL_IMAGE_FORMAT_RAW);
    // Both cases write to the same log, so the lines are counted before the call and only the
    // increase is checked.
    const size_t widthLines = LogCount("Unable to set camera width to  1024 (0x00000400)");
    const size_t heightLines = LogCount("Unable to set camera height to  768 (0x00000300)");
    // Code 100 asks for 1024 x 768. When the camera refuses, width and height each get a log line
    // of their own, and the extents stay at the camera's real size.
    Imaging().SetResolution(100);
    EXPECT_EQ(GetExtents(), c.extents);
    EXPECT_EQ(LogCount("Unable to set camera width to  1024 (0x00000400)"), widthLines + c.refusalLines);
    EXPECT_EQ(LogCount("Unable to set camera height to  768 (0x00000300)"), heightLines + c.refusalLines);
  }
}

TEST_F(ImagingTest, SettingsMadeWhileClosedWaitForTheNextOpen) {
  Open();
  Imaging().ReleaseCamera();
  // The format is still JPEG here, so the number itself is not known in advance; it only has to
  // stay the same while the camera is closed.
  const uint32_t jpegEstimate = GetExtents().maxBytes;
  const uint32_t frames = mCameras.FramesTaken();

  // Stored, but no estimate without a camera.
  Imaging().SetResolution(105);
  // With no camera to ask, the size comes straight from the code: 105 is 1600 x 1200. The byte
  // estimate still belongs to the earlier picture.
  EXPECT_EQ(GetExtents(), (Extents{1600, 1200, jpegEstimate}));
  Imaging().SetFormat(QEL_IMAGE_FORMAT_RAW);
  EXPECT_EQ(GetExtents(), (Extents{1600, 1200, jpegEstimate}));
  EXPECT_EQ(mCameras.FramesTaken(), frames);

  // The camera opens at its own size, which is stored.
  ASSERT_TRUE(Imaging().EnableCamera(true));
  // The format chosen while closed has lasted, as the estimate shows: 640 x 480 x 3 = 921600 is
  // the raw size at the camera's own resolution.
  EXPECT_EQ(GetExtents(), (Extents{640, 480, 921600}));
  EXPECT_EQ(GetProperties().resolution, 102u);
}

TEST_F(ImagingTest, CameraPropertiesReachAnOpenCameraOnly) {
  EXPECT_EQ(Imaging().GetCameraPropertyValue(10), 2004318071.0);
  Imaging().SetCameraPropertyValue(10, 7);
  // The fake's property store would hold 7 if the call had got through to it.
  EXPECT_EQ(mCameras.Property(10), 0.0);

  Open();
  EXPECT_EQ(Imaging().GetCameraPropertyValue(11), 32.0);
  Imaging().SetCameraPropertyValue(10, 42.5);
  EXPECT_EQ(mCameras.Property(10), 42.5);
  // The two pairs of calls work on the same store: a value set through one is read back through
  // the other, here and for property 22 below.
  EXPECT_EQ(Imaging().GetOpenCvPropertyValue(10), 42.5);
  Imaging().SetOpenCvPropertyValue(22, 150);
  EXPECT_EQ(Imaging().GetCameraPropertyValue(22), 150.0);
  // A property the camera refuses is ignored.
  Imaging().SetCameraPropertyValue(99, 1);

  Imaging().ReleaseCamera();
  Imaging().SetCameraPropertyValue(10, 3);
  // The 3 written after the release has not arrived, so the store still holds 42.5.
  EXPECT_EQ(mCameras.Property(10), 42.5);
  EXPECT_EQ(Imaging().GetCameraPropertyValue(10), 2004318071.0);
}

// The estimate encodes the random-tile picture: JPEG and PNG get 5 % on
// top, the other formats are the encoded size itself. With a seeded
// generator the picture is known.
TEST_F(ImagingTest, TheEstimateIsTheEncodedRandomPictureWithFivePercentForJpegAndPng) {
  Open();
  const struct {
    const char* name;
    uint32_t format;
    uint32_t colour;
    const char* extension;
    std::vector<int> parameters;
    bool fivePercent;
  } cases[] = {
      {"JPEG", 1, 1, ".jpg", {cv::IMWRITE_JPEG_QUALITY, 95}, true},
      {"JPEG grey", 1, 16, ".jpg", {cv::IMWRITE_JPEG_QUALITY, 95}, true},
      {"PNG", 3, 1, ".png", {cv::IMWRITE_PNG_COMPRESSION, 3}, true},
      {"TIFF", 4, 1, ".tif", {}, false},
      {"BMP", 2, 1, ".bmp", {}, false},
      {"BMP grey", 2, 16, ".bmp", {}, false},
  };
  constexpr uint32_t kSeed = 20240611;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Imaging().SetColorMode(c.colour);
    // The order of these three calls matters. A change of colour mode makes an estimate too and
    // draws from the generator, so the seed comes after it; SetFormat then makes the estimate that
    // starts at the seed's first number. Seeding any earlier would give a picture other than the
    // one built below.
    Imaging().SeedSizeEstimate(kSeed);
    Imaging().SetFormat(c.format);

    std::mt19937 random(kSeed);
    // Rows come first: 480 high and 640 wide, the size of the open camera. The type must follow
    // the colour mode, because a grey estimate encodes a picture of one channel.
    cv::Mat picture(480, 640, c.colour == 16 ? CV_8UC1 : CV_8UC3);
    QelFillRandomTiles(picture, random);
    std::vector<uint8_t> encoded;
    ASSERT_TRUE(cv::imencode(c.extension, picture, encoded, c.parameters));
    const uint32_t size = static_cast<uint32_t>(encoded.size());
    // The division drops the remainder: 100019 encoded bytes give 100019 + 5000 = 105019. Rounding
    // up or using floating point could miss the expected value by one.
    EXPECT_EQ(GetExtents().maxBytes, c.fivePercent ? size + size / 20 : size);
  }
}

TEST(RandomTiles, EveryTileIsOneColourAndEdgeTilesAreCut) {
  // 10 x 9 pixels: tiles of 7 x 7, 3 x 7, 7 x 2 and 3 x 2.
  for (const int type : {CV_8UC3, CV_8UC1}) {
    SCOPED_TRACE(type);
    std::mt19937 random(5);
    // The matrix takes rows before columns, so this is 10 wide and 9 high. Neither is a multiple
    // of 7, which gives cut tiles at the right and bottom edges and in the corner.
    cv::Mat image(9, 10, type, cv::Scalar::all(0));
    QelFillRandomTiles(image, random);
    // A second generator with the same seed repeats the draws that the fill has used.
    std::mt19937 again(5);
    // The tiles stand in the order in which they are filled, left to right and then down; in
    // another order the repeated draws would go to the wrong tiles.
    for (const auto& tile : {cv::Rect(0, 0, 7, 7), cv::Rect(7, 0, 3, 7), cv::Rect(0, 7, 7, 2), cv::Rect(7, 7, 3, 2)}) {
      uint8_t colour[3];
      // Three numbers are drawn for each tile, in grey too, where only the first is compared and
      // the other two are dropped. If the fill drew one number per grey tile, the second tile
      // would already be out of step.
      for (auto& v : colour) v = static_cast<uint8_t>(again() % 256);
      for (int y = tile.y; y < tile.y + tile.height; ++y) {
        for (int x = tile.x; x < tile.x + tile.width; ++x) {
          const uint8_t* pixel = image.ptr<uint8_t>(y) + x * image.elemSize();
          for (int ch = 0; ch < image.channels(); ++ch) ASSERT_EQ(pixel[ch], colour[ch]) << x << "," << y;
        }
      }
    }
  }
}

}  // namespace
