// Throughput of playback from the page cache: TD and FD frames copied out of
// recorded data-log files by QelPlaybackSources::ReadDataFile (record
// headers read and skipped between frames), one or eight frames a call, at
// the largest frame (64 microphones x 2048 samples x 4 bytes).
//
// `need_ratio` is the rate over 98.304 MB/s, the most a device produces on
// the TD and FD streams together (64 x 128 000 Hz x 4 bytes of TD, twice
// that of FD with overlap). BM_PlainFread reads the same file in the same
// calls with fread alone: the floor playback's own work adds to.
//
// The files live in a private folder under the system's temporary folder;
// the first pass warms the page cache.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "api/playback/playback_sources.h"
#include "tests/support/datalog_writer.h"

namespace {

constexpr double kNeedBytesPerSecond = 98'304'000.0;
constexpr uint32_t kFrameBytes = 64 * 2048 * 4;
constexpr uint32_t kFramesInFile = 64;

class ScratchLog {
 public:
  explicit ScratchLog(uint32_t logId) {
    std::string folder = (std::filesystem::temp_directory_path() / "qelbench-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) std::abort();
    mFolder = folder;
    mPath = mFolder + "/play.log";
    DatalogWriter writer(logId);
    const std::string frame = DatalogPayload(1, kFrameBytes);
    for (uint32_t i = 0; i < kFramesInFile; ++i) writer.Record(i, frame);
    if (!writer.Save(mPath)) std::abort();
  }
  ~ScratchLog() {
    std::error_code ec;
    std::filesystem::remove_all(mFolder, ec);
  }
  const std::string& Path() const { return mPath; }

 private:
  std::string mFolder;
  std::string mPath;
};

void ReportRates(benchmark::State& state, uint64_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["need_ratio"] =
      benchmark::Counter(static_cast<double>(bytes) / kNeedBytesPerSecond, benchmark::Counter::kIsRate);
}

void BM_Playback(benchmark::State& state) {
  const auto channel = static_cast<uint32_t>(state.range(0));
  const auto frames = static_cast<uint32_t>(state.range(1));
  ScratchLog log(channel);
  QelPlaybackSources sources;
  std::vector<uint8_t> buffer(uint64_t{frames} * kFrameBytes);
  uint32_t set = 0;
  sources.SetSourceFile(channel, log.Path(), &set);
  uint64_t total = 0;
  for (auto _ : state) {
    uint64_t bytes = 0;
    sources.ReadDataFile(channel, buffer.data(), frames, kFrameBytes, &bytes);
    total += bytes;
    if (bytes < buffer.size()) {
      state.PauseTiming();
      sources.SetSourceFile(channel, log.Path(), &set);
      state.ResumeTiming();
    }
  }
  if (set != 1) state.SkipWithError("the source could not be set again");
  ReportRates(state, total);
}

void BM_PlainFread(benchmark::State& state) {
  const auto frames = static_cast<uint32_t>(state.range(0));
  ScratchLog log(QEL_PLAYBACK_TD);
  std::vector<uint8_t> buffer(uint64_t{frames} * kFrameBytes);
  std::FILE* file = std::fopen(log.Path().c_str(), "rb");
  uint64_t total = 0;
  for (auto _ : state) {
    const size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
    total += got;
    if (got < buffer.size()) {
      state.PauseTiming();
      std::rewind(file);
      state.ResumeTiming();
    }
  }
  std::fclose(file);
  ReportRates(state, total);
}

BENCHMARK(BM_Playback)
    ->ArgNames({"channel", "frames"})
    ->Args({QEL_PLAYBACK_TD, 1})
    ->Args({QEL_PLAYBACK_TD, 8})
    ->Args({QEL_PLAYBACK_FD, 1})
    ->Args({QEL_PLAYBACK_FD, 8})
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK(BM_PlainFread)->ArgName("frames")->Arg(1)->Arg(8)->UseRealTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
