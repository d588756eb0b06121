// The worker's calls (requested and frame-synchronised captures between
// setting changes, calibration and property calls) against the capture
// thread, with a client that reads every image as it comes. Run under
// ThreadSanitizer, it shows the two locks and the two flags at work.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "common/channel/channel_ids.h"
#include "common/runtime/qel_time.h"
#include "tests/camera/imaging_fixture.h"

namespace {

constexpr int kRounds = 150;

TEST_F(ImagingTest, CapturesAndSettingsFromTheWorkerAgainstTheCaptureThread) {
  ConnectClient();
  mCameras.SetSize(320, 240);
  mCameras.SetReadDelayMs(2);
  Open();

  // The client drains channel 16 and checks that every image decodes, until
  // it has as many as the worker sent.
  std::atomic<bool> done{false};
  std::atomic<uint32_t> sentTotal{0};
  std::atomic<uint32_t> received{0};
  std::atomic<uint32_t> undecodable{0};
  std::thread reader([&] {
    QelChannelCollection& channels = mClient->Channels();
    uint64_t idleSinceMs = GetTickCount64Ms();
    while (!(done.load() && received.load() == sentTotal.load())) {
      if (channels.BytesAvailable(QEL_CHANNEL_IMAGE) < 4) {
        // A lost image would leave the reader waiting: it gives up after a
        // long quiet spell, and the count below tells.
        if (done.load() && GetTickCount64Ms() - idleSinceMs > 10000) break;
        SleepMs(1);
        continue;
      }
      const std::vector<uint8_t> bytes = ReceiveImage();
      idleSinceMs = GetTickCount64Ms();
      // Raw images have no header; the others must decode.
      const bool raw = bytes.size() == 320u * 240 * 3 || bytes.size() == 320u * 240 ||
                       bytes.size() == 640u * 480 * 3 || bytes.size() == 640u * 480;
      if (!raw && cv::imdecode(bytes, cv::IMREAD_UNCHANGED).empty()) undecodable.fetch_add(1);
      received.fetch_add(1);
    }
  });

  const std::vector<double> calibration = BarrelCalibration();
  std::mt19937 random(1);
  uint32_t sent = 0;
  for (int round = 0; round < kRounds; ++round) {
    switch (random() % 8) {
      case 0:
        Imaging().SetFormat(std::vector<uint32_t>{1, 2, 3, 4, 9}[random() % 5]);
        break;
      case 1:
        Imaging().SetColorMode(random() % 2 ? QEL_COLOR_MODE_COLOR : QEL_COLOR_MODE_GREY);
        break;
      case 2:
        Imaging().SetCompression(random() % 2 ? 1 : 3, random() % 10);
        break;
      case 3:
        Imaging().SetResolution(random() % 2 ? 102 : 103);
        break;
      case 4:
        Imaging().UpdateCalibration(calibration.data(), static_cast<uint32_t>(calibration.size()));
        Imaging().EnableCalibration(random() % 2 == 0);
        break;
      case 5:
        sent += Imaging().CaptureImageAsync() > 0 ? 1 : 0;
        break;
      default:
        sent += Imaging().CaptureImageSync() > 0 ? 1 : 0;
        Imaging().SetCameraPropertyValue(10, random() % 100);
        (void)GetProperties();
        break;
    }
  }
  sentTotal.store(sent);
  done.store(true);
  reader.join();
  EXPECT_GT(sent, 0u);
  EXPECT_EQ(received.load(), sent);
  EXPECT_EQ(undecodable.load(), 0u);
}

}  // namespace
