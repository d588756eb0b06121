// Cost of the imaging object's encoders and of its image-size estimate, per
// format, at 640 x 480 and 2592 x 1944 in colour, as a share of the 1000 ms
// the client waits for the reply to a write of registers 169 to 171 (JPEG
// quality, PNG compression, colour mode): each such write runs an estimate
// (a camera fetch, the random-tile picture, one encode) before the reply.
//
// - encode: one camera picture (the simulated webcam's pattern) encoded
//   with the format's parameters, as the capture thread does per image;
// - estimate: SetCompression(1, 95) on an open simulated webcam (frames at
//   every read, so no frame wait is included; a real camera adds up to one
//   frame interval).
//
// After the benchmarks a table gives, per format and size, both times and
// the estimate over the client's wait.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "common/config/qel_config.h"
#include "common/runtime/log.h"
#include "common/runtime/locked_status.h"
#include "platform/ftdi/ft_backend.h"
#include "service/camera/imaging.h"
#include "service/camera/video_source_selection.h"
#include "service/client/service_dll_interface.h"
#include "service/logs/datalog_collection.h"
#include "sim/sim_camera.h"
#include "sim/sim_ft_backend.h"
#include "tests/support/port_block.h"

namespace {

constexpr double kClientWaitMs = 1000.0;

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

// A frame of the simulated webcam at the size.
cv::Mat CameraPicture(const Size& size) {
  QelSimCamera camera(size.width, size.height, 0);
  QelSimVideoFrame frame;
  camera.Read(frame);
  return cv::Mat(static_cast<int>(frame.height), static_cast<int>(frame.width), CV_8UC3, frame.pixels.data()).clone();
}

void BM_Encode(benchmark::State& state, const Format& format, const Size& size) {
  const cv::Mat picture = CameraPicture(size);
  std::vector<uint8_t> out;
  for (auto _ : state) {
    if (format.extension == nullptr) {
      out.resize(picture.total() * picture.elemSize());
      std::memcpy(out.data(), picture.data, out.size());
    } else if (!cv::imencode(format.extension, picture, out, format.parameters)) {
      state.SkipWithError("encoding failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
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
    imaging = std::make_unique<QelImaging>(*service, logs, status, QelVideoSources(QelVideoSourceKind::Sim));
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

Rig* gRig = nullptr;

void BM_Estimate(benchmark::State& state, const Format& format, const Size& size) {
  QelImaging& imaging = *gRig->imaging;
  if (!imaging.SetCameraId(0)) {
    state.SkipWithError("the simulated webcam did not open");
    return;
  }
  imaging.SetResolution(size.code);
  imaging.SetFormat(format.code);
  for (auto _ : state) imaging.SetCompression(QEL_IMAGE_FORMAT_JPEG, 95);
  uint32_t width = 0, height = 0, maxBytes = 0;
  imaging.GetExtents(&width, &height, &maxBytes);
  state.counters["bytes"] = maxBytes;  // the estimate
}

std::string Name(const char* what, const Format& format, const Size& size) {
  return std::string(what) + "/" + format.name + "/" + std::to_string(size.width) + "x" + std::to_string(size.height);
}

// Prints as usual and keeps the fastest real time per iteration of each
// benchmark (over repetitions), in milliseconds.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const double ms = run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond) /
                        benchmark::GetTimeUnitMultiplier(run.time_unit);
      auto [it, added] = msPerIteration.emplace(run.run_name.function_name, ms);
      if (!added) it->second = std::min(it->second, ms);
    }
  }
  std::map<std::string, double> msPerIteration;
};

}  // namespace

int main(int argc, char** argv) {
  ErrorSetLogProperties(QEL_LOG_PROPERTY_LEVEL, QEL_LOG_ERROR);
  TestPortBase();
  Rig rig;
  gRig = &rig;
  for (const Size& size : kSizes) {
    for (const Format& format : kFormats) {
      benchmark::RegisterBenchmark(Name("Encode", format, size).c_str(), BM_Encode, format, size)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(Name("Estimate", format, size).c_str(), BM_Estimate, format, size)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  gRig = nullptr;

  std::printf("\n%-5s %10s %10s %12s %16s\n", "fmt", "size", "encode ms", "estimate ms", "of 1000 ms wait");
  for (const Size& size : kSizes) {
    for (const Format& format : kFormats) {
      const auto encode = reporter.msPerIteration.find(Name("Encode", format, size));
      const auto estimate = reporter.msPerIteration.find(Name("Estimate", format, size));
      if (encode == reporter.msPerIteration.end() || estimate == reporter.msPerIteration.end()) continue;
      const std::string dims = std::to_string(size.width) + "x" + std::to_string(size.height);
      std::printf("%-5s %10s %10.2f %12.2f %15.3fx\n", format.name, dims.c_str(), encode->second, estimate->second,
                  estimate->second / kClientWaitMs);
    }
  }
  return 0;
}
