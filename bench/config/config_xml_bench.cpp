// Reading a full configuration text: 1024 microphones (calibration and
// coordinates) and a custom window of 2048 coefficients. The service reads
// such a text in settings mode when a client updates the configuration, and
// must reply within the client's 1000 ms wait; the client library reads it
// in full mode when it opens a device. Each benchmark reports its mean time
// as a share of that wait (reply_wait_share 0.05 is 50 ms).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "common/config/config_collection.h"
#include "common/config/config_xml.h"

namespace {

constexpr uint32_t kMicrophones = 1024;
constexpr uint32_t kWindow = 2048;
constexpr double kReplyWaitSeconds = 1.0;

// A loaded device's configuration, written by the service.
const std::string& FullText() {
  static const std::string text = [] {
    QelConfigCollection service(QelBuildSide::Service);
    service.SetNumDevices(1);
    QelConfig& d = service.DeviceAt(0);
    QelConfigRegisters& r = d.Registers();
    r.RegisterSet(QEL_REG_LAST_MIC, kMicrophones - 1);
    for (uint32_t i = 0; i < kMicrophones; ++i) {
      r.RegisterSet(QEL_REG_CAL_COEFF, r.CalCoeff().RegisterValue(i, 60000 + i * 7));
      r.RegisterSet(QEL_REG_MICS_X, r.MicCoordX().RegisterValue(i, (i * 37) & 0xFFFF));
      r.RegisterSet(QEL_REG_MICS_Y, r.MicCoordY().RegisterValue(i, (i * 91) & 0xFFFF));
    }
    r.RegisterSet(QEL_REG_BLOCKSIZE, kWindow);
    r.RegisterSet(QEL_REG_FD_EN, 1);
    r.RegisterSet(QEL_REG_FFT_WINDOW, 1);
    std::vector<float> window(kWindow);
    for (uint32_t i = 0; i < kWindow; ++i) window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * M_PI * i / kWindow));
    d.Settings().Fd().AddWindowCoeff(window.data(), kWindow);
    return service.ToXml();
  }();
  return text;
}

// Runs one operation per iteration and reports its mean wall time as a
// share of the reply wait.
template <typename Operation>
void Measure(benchmark::State& state, Operation operation) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) operation();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  const double perRead = elapsed.count() / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["reply_wait_share"] = perRead / kReplyWaitSeconds;
  state.counters["text_bytes"] = static_cast<double>(FullText().size());
}

// The service's configuration update: settings only, window included.
void BM_ReadSettingsMode(benchmark::State& state) {
  const std::string& text = FullText();
  QelConfigCollection service(QelBuildSide::Service);
  service.SetNumDevices(1);
  Measure(state, [&] {
    service.FromXml(text, QEL_XML_MODE_SETTINGS);
    benchmark::DoNotOptimize(service.DeviceAt(0).Settings().Fd().NumWindowCoeff());
  });
}
BENCHMARK(BM_ReadSettingsMode)->Unit(benchmark::kMillisecond)->UseRealTime();

// The client library's open: the full description into a new collection.
void BM_ReadFullMode(benchmark::State& state) {
  const std::string& text = FullText();
  Measure(state, [&] {
    QelConfigCollection library(QelBuildSide::Library);
    library.FromXml(text, QEL_XML_MODE_FULL);
    benchmark::DoNotOptimize(library.DeviceAt(0).Registers().MicCoordX().NumElements());
  });
}
BENCHMARK(BM_ReadFullMode)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both in a row, as a client that opens and then loads a settings file
// makes the two processes do.
void BM_ReadBothModes(benchmark::State& state) {
  const std::string& text = FullText();
  Measure(state, [&] {
    QelConfigCollection library(QelBuildSide::Library);
    library.FromXml(text, QEL_XML_MODE_FULL);
    library.FromXml(text, QEL_XML_MODE_SETTINGS);
    benchmark::DoNotOptimize(library.DeviceAt(0).Settings().Fd().NumWindowCoeff());
  });
}
BENCHMARK(BM_ReadBothModes)->Unit(benchmark::kMillisecond)->UseRealTime();

// Writing the same text (the service's reply to a configuration request).
void BM_Write(benchmark::State& state) {
  QelConfigCollection library(QelBuildSide::Library);
  library.FromXml(FullText(), QEL_XML_MODE_FULL);
  library.FromXml(FullText(), QEL_XML_MODE_SETTINGS);
  Measure(state, [&] { benchmark::DoNotOptimize(library.ToXml()); });
}
BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
