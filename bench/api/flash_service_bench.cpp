// Durations of the library's flash writes through QelService on the
// simulated device, each as a ratio to the 15000 ms the library waits for
// the reply to a flash request: writing and installing 64 calibration
// coefficients, writing 23 camera calibration values, and erasing the
// configuration area (16 subsectors). Each write runs a few times (the
// first includes nothing the others lack: the device is open before); the
// erase runs once, last, as it leaves the device unconfigured.
//
// The service runs as its own process under the service manager stand-in,
// in a private QEL_ROOT that is removed at the end.
//
//   flash_service_bench [--runs N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "QelApi.h"
#include "tests/support/child_process.h"
#include "tests/support/port_block.h"
#include "tests/support/temp_root.h"

namespace {

constexpr double kLongWaitMs = 15000.0;
constexpr uint32_t kCoefficients = 64;
constexpr uint32_t kCameraValues = 23;

// Times one call; a success adds its duration to `ms`, a failure is
// printed and returns false.
bool Timed(const char* name, const std::function<uint32_t()>& call, std::vector<double>* ms) {
  const auto t0 = std::chrono::steady_clock::now();
  const uint32_t code = call();
  const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (code != 0) {
    std::fprintf(stderr, "%s: 0x%08X\n", name, code);
    return false;
  }
  ms->push_back(elapsed);
  return true;
}

void Report(const char* what, const std::vector<double>& ms) {
  double best = ms.empty() ? 0 : ms[0];
  double sum = 0;
  for (const double m : ms) {
    best = std::min(best, m);
    sum += m;
  }
  const double mean = ms.empty() ? 0 : sum / static_cast<double>(ms.size());
  std::printf("%-36s %4zu %10.1f %10.1f %8.4f %8.4f\n", what, ms.size(), best, mean, best / kLongWaitMs,
              mean / kLongWaitMs);
}

bool OpenDevice() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (QelOpen() != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }
  TempRoot root;
  ::setenv("QEL_ROOT", root.Path().c_str(), 1);
  ::setenv("QEL_FTDI_BACKEND", "sim", 1);
  ::unsetenv("QEL_SCM_SERVICE");
  TestPortBase();
  ChildProcess install(QEL_SERVICE_PROGRAM, {"-install"});
  if (install.Wait() != 0) {
    std::fprintf(stderr, "installing the service failed:\n%s\n", install.Output().c_str());
    return 1;
  }
  ::setenv("QEL_SCM_SERVICE", "QelService", 1);
  ChildProcess service(QEL_SERVICE_PROGRAM, {});
  ::unsetenv("QEL_SCM_SERVICE");
  if (!OpenDevice()) {
    std::fprintf(stderr, "the device did not open\n%s\n", ReadFileText(root.LogFile()).c_str());
    return 1;
  }

  std::vector<double> coeffs(kCoefficients);
  for (uint32_t i = 0; i < kCoefficients; ++i) coeffs[i] = 0.75 + (i % 32) / 64.0;
  std::vector<uint64_t> camera(kCameraValues);
  for (uint32_t i = 0; i < kCameraValues; ++i) {
    const double v = 1.0 + i;
    std::memcpy(&camera[i], &v, sizeof v);
  }
  std::vector<double> calMs;
  std::vector<double> cameraMs;
  std::vector<double> eraseMs;
  bool ok = true;
  uint32_t n = 0;
  for (int r = 0; r < runs; ++r) {
    ok &= Timed("Qel00000010", [&] { return Qel00000010(coeffs.data(), kCoefficients, &n); }, &calMs);
    ok &= Timed("Qel00000115", [&] { return Qel00000115(camera.data(), kCameraValues, &n); }, &cameraMs);
  }
  ok &= Timed("Qel00000023", [] { return Qel00000023(QEL_FLASH_ERASE_CONFIRM); }, &eraseMs);

  std::printf("Library flash writes through QelService on the simulated device; ratio = duration / %.0f ms\n",
              kLongWaitMs);
  std::printf("%-36s %4s %10s %10s %8s %8s\n", "operation", "runs", "best ms", "mean ms", "best", "mean");
  Report("Qel00000010, 64 coefficients", calMs);
  Report("Qel00000115, 23 camera values", cameraMs);
  Report("Qel00000023, erase configuration", eraseMs);
  QelClose();
  service.Terminate();
  return ok ? 0 : 1;
}
