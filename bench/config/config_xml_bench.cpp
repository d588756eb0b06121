// Reading a full configuration text: 1024 microphones (calibration and
// coordinates) and a custom window of 2048 coefficients per array. The
// service reads such a text in settings mode when a client updates the
// configuration, and must reply within the client's 1000 ms wait; the client
// library reads it in full mode when it opens a device.
//
// Figures, all ratios measured in this run:
// - reply_wait_share: mean time of one read (or write) as a share of the
//   1000 ms reply wait (0.05 is 50 ms);
// - BM_ReadGrowth: texts of 128 KB, 1 MB and 4 MB (the same array repeated);
//   x_128k is the mean read time over that of the 128 KB text in the same
//   mode, size_x_128k the size ratio: a linear reader keeps the two close;
// - BM_ReadAnnounced255Arrays: a 63 KB text that announces 255 arrays of
//   16384 microphones and calibration coefficients each but holds none of
//   them, read in full mode: every announced element is looked up.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "common/config/config_collection.h"
#include "common/config/config_xml.h"

namespace {

constexpr uint32_t kMicrophones = 1024;
constexpr uint32_t kWindow = 2048;
constexpr double kReplyWaitSeconds = 1.0;
constexpr size_t kKiB = 1024;

// Sets one configuration as a loaded device's: all microphones with
// calibration and coordinates, and a custom window.
void LoadDevice(QelConfig& d) {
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
}

// The service's text of that many loaded devices.
std::string ServiceText(uint32_t arrays) {
  QelConfigCollection service(QelBuildSide::Service);
  service.SetNumDevices(arrays);
  for (uint32_t i = 0; i < arrays; ++i) LoadDevice(service.DeviceAt(i));
  return service.ToXml();
}

const std::string& FullText() {
  static const std::string text = ServiceText(1);
  return text;
}

// A text of at least that many bytes: as many loaded devices as it takes.
const std::string& TextOfSize(size_t bytes) {
  static std::map<size_t, std::string> texts;
  auto it = texts.find(bytes);
  if (it != texts.end()) return it->second;
  const size_t one = FullText().size();
  const auto arrays = static_cast<uint32_t>(std::max<size_t>(1, (bytes + one - 1) / one));
  return texts.emplace(bytes, ServiceText(arrays)).first->second;
}

// 255 arrays announcing 16384 microphones and coefficients each, with none
// of the elements themselves.
const std::string& AnnouncedText() {
  static const std::string text = [] {
    const std::string crlf = "\r\n";
    std::string t = "<QelConfiguration>" + crlf + "<Hardware>" + crlf + "<Arrays>" + crlf +
                    "<NumArrays>255</NumArrays>" + crlf;
    for (uint32_t i = 0; i < QEL_XML_MAX_ARRAYS; ++i) {
      const std::string array = gXML.Numbered("Array", i);
      t += gXML.Open(array) + gXML.Open("Settings") +
           gXML.Open("Calibration") + gXML.Open("Coefficients") + gXML.Leaf("NumCoeff", QEL_XML_MAX_COUNT) +
           gXML.Close("Coefficients") + gXML.Close("Calibration") + gXML.Close("Settings") +
           gXML.Open("MicrophonePcb") + gXML.Open("Pcb0") + gXML.Open("Microphones") +
           gXML.Leaf("NumMics", QEL_XML_MAX_COUNT) + gXML.Close("Microphones") + gXML.Close("Pcb0") +
           gXML.Close("MicrophonePcb") + gXML.Close(array);
    }
    return t + "</Arrays>" + crlf + "</Hardware>" + crlf + "</QelConfiguration>" + crlf;
  }();
  return text;
}

// One read of the text in that mode into a collection of its size (a new
// one in full mode, as the client library's open makes it).
void ReadOnce(const std::string& text, uint32_t mode, QelConfigCollection& settingsTarget) {
  if (mode == QEL_XML_MODE_SETTINGS) {
    settingsTarget.FromXml(text, mode);
    benchmark::DoNotOptimize(settingsTarget.DeviceAt(0).Settings().Fd().NumWindowCoeff());
    return;
  }
  QelConfigCollection library(QelBuildSide::Library);
  library.FromXml(text, mode);
  benchmark::DoNotOptimize(library.DeviceAt(0).Registers().MicCoordX().NumElements());
}

// Gives the collection as many configurations as the text names.
void SizeFor(QelConfigCollection& c, const std::string& text) {
  c.SetNumDevices(static_cast<uint32_t>(gXML.StrToInt(gXML.ReadNode("QelConfiguration|Hardware|Arrays|NumArrays", text))));
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Runs one operation per iteration and returns its mean wall time.
template <typename Operation>
double Measure(benchmark::State& state, Operation operation) {
  const auto start = Clock::now();
  for (auto _ : state) operation();
  return Seconds(Clock::now() - start) /
         static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

void ReportWaitShare(benchmark::State& state, double perRead, size_t bytes) {
  state.counters["reply_wait_share"] = perRead / kReplyWaitSeconds;
  state.counters["text_bytes"] = static_cast<double>(bytes);
}

// The service's configuration update: settings only, window included.
void BM_ReadSettingsMode(benchmark::State& state) {
  const std::string& text = FullText();
  QelConfigCollection service(QelBuildSide::Service);
  SizeFor(service, text);
  ReportWaitShare(state, Measure(state, [&] { ReadOnce(text, QEL_XML_MODE_SETTINGS, service); }), text.size());
}
BENCHMARK(BM_ReadSettingsMode)->Unit(benchmark::kMillisecond)->UseRealTime();

// The client library's open: the full description into a new collection.
void BM_ReadFullMode(benchmark::State& state) {
  const std::string& text = FullText();
  QelConfigCollection unused(QelBuildSide::Library);
  ReportWaitShare(state, Measure(state, [&] { ReadOnce(text, QEL_XML_MODE_FULL, unused); }), text.size());
}
BENCHMARK(BM_ReadFullMode)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both in a row, as a client that opens and then loads a settings file
// makes the two processes do.
void BM_ReadBothModes(benchmark::State& state) {
  const std::string& text = FullText();
  const double perRead = Measure(state, [&] {
    QelConfigCollection library(QelBuildSide::Library);
    library.FromXml(text, QEL_XML_MODE_FULL);
    library.FromXml(text, QEL_XML_MODE_SETTINGS);
    benchmark::DoNotOptimize(library.DeviceAt(0).Settings().Fd().NumWindowCoeff());
  });
  ReportWaitShare(state, perRead, text.size());
}
BENCHMARK(BM_ReadBothModes)->Unit(benchmark::kMillisecond)->UseRealTime();

// Writing the same text (the service's reply to a configuration request).
void BM_Write(benchmark::State& state) {
  QelConfigCollection library(QelBuildSide::Library);
  library.FromXml(FullText(), QEL_XML_MODE_FULL);
  library.FromXml(FullText(), QEL_XML_MODE_SETTINGS);
  ReportWaitShare(state, Measure(state, [&] { benchmark::DoNotOptimize(library.ToXml()); }), FullText().size());
}
BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arguments: mode, text size in KiB. Each iteration reads the text once and
// the 128 KB reference as often as it is smaller, interleaved, so that a
// change of the machine's load weighs on both alike.
void BM_ReadGrowth(benchmark::State& state) {
  const auto mode = static_cast<uint32_t>(state.range(0));
  const std::string& reference = TextOfSize(128 * kKiB);
  const std::string& text = TextOfSize(static_cast<size_t>(state.range(1)) * kKiB);
  const size_t repeat = std::max<size_t>(1, (text.size() + reference.size() / 2) / reference.size());
  QelConfigCollection referenceTarget(QelBuildSide::Service);
  SizeFor(referenceTarget, reference);
  QelConfigCollection target(QelBuildSide::Service);
  SizeFor(target, text);
  Clock::duration referenceTime{};
  Clock::duration textTime{};
  for (auto _ : state) {
    auto start = Clock::now();
    for (size_t k = 0; k < repeat; ++k) ReadOnce(reference, mode, referenceTarget);
    referenceTime += Clock::now() - start;
    start = Clock::now();
    ReadOnce(text, mode, target);
    const Clock::duration once = Clock::now() - start;
    textTime += once;
    state.SetIterationTime(Seconds(once));
  }
  const auto reads = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  ReportWaitShare(state, Seconds(textTime) / reads, text.size());
  state.counters["x_128k"] = Seconds(textTime) * static_cast<double>(repeat) / Seconds(referenceTime);
  state.counters["size_x_128k"] = static_cast<double>(text.size()) / static_cast<double>(reference.size());
}
BENCHMARK(BM_ReadGrowth)
    ->ArgNames({"mode", "KiB"})
    ->ArgsProduct({{QEL_XML_MODE_SETTINGS, QEL_XML_MODE_FULL}, {128, 1024, 4096}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

void BM_ReadAnnounced255Arrays(benchmark::State& state) {
  const std::string& text = AnnouncedText();
  QelConfigCollection unused(QelBuildSide::Library);
  ReportWaitShare(state, Measure(state, [&] { ReadOnce(text, QEL_XML_MODE_FULL, unused); }), text.size());
}
BENCHMARK(BM_ReadAnnounced255Arrays)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
