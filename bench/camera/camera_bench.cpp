// Cost of the imaging object's encoders and of its image-size estimate, per
// format, at 640 x 480 and 2592 x 1944 in colour, as a share of the 1000 ms
// the client waits for the reply to a write of registers 169 to 171 (JPEG
// quality, PNG compression, colour mode): each such write runs an estimate
// (a camera fetch, the random-tile picture, one encode) before the reply.
//
// - encode: one camera picture (a frame of the simulated webcam) encoded
//   with the format's parameters, as the capture thread does per image;
// - estimate: SetCompression(1, 95) on an open simulated webcam (a frame at
//   every read, so no frame wait is included; a real camera adds up to one
//   frame interval, and a capture under way is waited for).
//
// Each figure is the median wall time of repeated runs (at least 5, and at
// least one second of them). Output: one line per format and size.
//
//   camera_bench [--seconds S]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "common/config/qel_config.h"
#include "common/runtime/locked_status.h"
#include "common/runtime/log.h"
#include "platform/ftdi/ft_backend.h"
#include "service/camera/imaging.h"
#include "sim/sim_video_source.h"
#include "service/client/service_dll_interface.h"
#include "service/logs/datalog_collection.h"
#include "sim/sim_camera.h"
#include "sim/sim_ft_backend.h"
#include "tests/support/port_block.h"

namespace {

constexpr double kClientWaitMs = 1000.0;
constexpr int kMinRuns = 5;

struct Format {
  uint32_t code;
  const char* name;
  const char* extension;  // nullptr: raw bytes
  std::vector<int> parameters;
};

const Format kFormats[] = {
    {QEL_IMAGE_FORMAT_JPEG, "JPEG", ".jpg", {cv::IMWRITE_JPEG_QUALITY, 95}},
    {QEL_IMAGE_FORMAT_BMP, "BMP", ".bmp", {}},
    {QEL_IMAGE_FORMAT_PNG, "PNG", ".png", {cv::IMWRITE_PNG_COMPRESSION, 3}},
    {QEL_IMAGE_FORMAT_TIFF, "TIFF", ".tif", {}},
    {QEL_IMAGE_FORMAT_RAW, "raw", nullptr, {}},
};

struct Size {
  uint32_t code;
  uint32_t width;
  uint32_t height;
};

const Size kSizes[] = {{102, 640, 480}, {107, 2592, 1944}};

// Median wall time of one call, in milliseconds.
double MedianMs(const std::function<void()>& call, double seconds) {
  std::vector<double> ms;
  const auto start = std::chrono::steady_clock::now();
  while (ms.size() < kMinRuns || std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds)) {
    const auto t = std::chrono::steady_clock::now();
    call();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
  }
  std::nth_element(ms.begin(), ms.begin() + ms.size() / 2, ms.end());
  return ms[ms.size() / 2];
}

// A frame of the simulated webcam at the size.
cv::Mat CameraPicture(const Size& size) {
  QelSimCamera camera(size.width, size.height, 0);
  QelSimVideoFrame frame;
  camera.Read(frame);
  return cv::Mat(static_cast<int>(frame.height), static_cast<int>(frame.width), CV_8UC3, frame.pixels.data()).clone();
}

bool Encode(const Format& format, const cv::Mat& picture, std::vector<uint8_t>& out) {
  if (format.extension != nullptr) return cv::imencode(format.extension, picture, out, format.parameters);
  out.resize(picture.total() * picture.elemSize());
  std::memcpy(out.data(), picture.data, out.size());
  return true;
}

// The service side that an imaging object needs, on the simulated webcam.
struct Rig {
  Rig() {
    QelSimDeviceConfig device;
    device.camera = true;
    device.cameraFps = 0;
    bus.AddDevice(device);
    QelFtSetBackendForTest(&bus);
    service = std::make_unique<QelServiceDllInterface>(status);
    imaging = std::make_unique<QelImaging>(*service, logs, status, QelSimVideoSources());
  }
  ~Rig() {
    imaging.reset();
    service.reset();
    QelFtSetBackendForTest(nullptr);
  }
  QelSimFtBackend bus;
  QelStatusWord status;
  QelConfig config;
  QelDatalogCollection logs{config, status};
  std::unique_ptr<QelServiceDllInterface> service;
  std::unique_ptr<QelImaging> imaging;
};

}  // namespace

int main(int argc, char** argv) {
  double seconds = 1.0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--seconds") seconds = std::strtod(argv[i + 1], nullptr);
  }
  ErrorSetLogProperties(QEL_LOG_PROPERTY_LEVEL, QEL_LOG_ERROR);
  TestPortBase();
  Rig rig;
  QelImaging& imaging = *rig.imaging;
  if (!imaging.SetCameraId(0)) {
    std::fprintf(stderr, "the simulated webcam did not open\n");
    return 1;
  }

  std::printf("%-5s %10s %10s %12s %13s %16s\n", "fmt", "size", "encode ms", "estimate ms", "estimate B",
              "of 1000 ms wait");
  for (const Size& size : kSizes) {
    const cv::Mat picture = CameraPicture(size);
    imaging.SetResolution(size.code);
    for (const Format& format : kFormats) {
      std::vector<uint8_t> out;
      if (!Encode(format, picture, out)) {
        std::fprintf(stderr, "%s cannot be encoded\n", format.name);
        return 1;
      }
      const double encodeMs = MedianMs([&] { Encode(format, picture, out); }, seconds);
      imaging.SetFormat(format.code);
      const double estimateMs = MedianMs([&] { imaging.SetCompression(QEL_IMAGE_FORMAT_JPEG, 95); }, seconds);
      uint32_t width = 0, height = 0, maxBytes = 0;
      imaging.GetExtents(&width, &height, &maxBytes);
      const std::string dims = std::to_string(width) + "x" + std::to_string(height);
      std::printf("%-5s %10s %10.2f %12.2f %13u %15.3fx\n", format.name, dims.c_str(), encodeMs, estimateMs, maxBytes,
                  estimateMs / kClientWaitMs);
      std::fflush(stdout);
    }
  }
  return 0;
}
