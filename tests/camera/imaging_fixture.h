// The imaging object on fake cameras, beside the service's real client
// interface (on the test's own port block), a device's data logs and, when
// a test needs to see images, the fake client connected to it. The test
// thread is the worker. The capture thread passes a gate on its way into
// each wait, which a test may arm to stop it there.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "common/config/qel_config.h"
#include "common/runtime/locked_status.h"
#include "service/camera/imaging.h"
#include "service/client/service_dll_interface.h"
#include "service/logs/datalog_collection.h"
#include "tests/camera/capture_thread_gate.h"
#include "tests/camera/fake_cameras.h"
#include "tests/support/fake_client.h"
#include "tests/support/temp_root.h"

struct Extents {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t maxBytes = 0;
  bool operator==(const Extents&) const = default;
};

struct Properties {
  uint32_t resolution = 0;
  uint32_t format = 0;
  uint32_t colour = 0;
  uint32_t jpeg = 0;
  uint32_t png = 0;
  bool operator==(const Properties&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Extents& e);
std::ostream& operator<<(std::ostream& out, const Properties& p);

// Camera calibration of a 640 x 480 camera with strong barrel distortion:
// the matrix row by row, then 5 coefficients (k1, k2, p1, p2, k3).
std::vector<double> BarrelCalibration();

// An image of raw format as a matrix (3 channels, or 1 for grey).
cv::Mat RawImage(const std::vector<uint8_t>& bytes, uint32_t width, uint32_t height, int channels);

class ImagingTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Made at the first use, on the fake cameras.
  QelImaging& Imaging();
  // Opens camera 0 and waits for nothing else.
  void Open();
  // Connects the fake client (kept alive by its polls) and waits until the
  // service has taken it.
  void ConnectClient();
  // The next image on channel 16: its length word, then its bytes.
  std::vector<uint8_t> ReceiveImage();
  // CaptureImageAsync, then the image the client received; the returned
  // count must be the image's length.
  std::vector<uint8_t> CaptureAsync();

  Extents GetExtents();
  Properties GetProperties();

  // Starts the image data log in a fresh run folder; its file's path.
  std::string StartImageLog();

  std::string Log() const;
  size_t LogCount(const std::string& text) const;

  TempRoot mRoot;
  QelStatusWord mStatus;
  QelConfig mConfig;
  QelDatalogCollection mLogs{mConfig, mStatus};
  FakeCameras mCameras;
  CaptureThreadGate mCaptureGate;
  std::unique_ptr<QelServiceDllInterface> mService;
  std::unique_ptr<FakeClient> mClient;
  std::unique_ptr<QelImaging> mImaging;
};
