// Throughput of the TD data log's Write: counting, cutting into frames,
// record headers and the file writes, with the calls the stream parser
// makes (one sample packet of 4094 bytes, or a whole input ring of 63448
// bytes in raw mode), at the smallest and the largest TD frame (32
// microphones x 64 samples, 64 x 2048; 4 bytes a sample).
//
// `need_ratio` is the rate over 32.8 MB/s, the most TD data a device
// produces (64 microphones x 128 kHz x 4 bytes). BM_PlainFwrite writes the
// same calls with fwrite alone: the floor the log's own work adds to.
//
// Files go to a private folder under the system's temporary folder and are
// replaced every 64 MB, so the run does not fill the disk.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/config/qel_config.h"
#include "common/runtime/locked_status.h"
#include "platform/paths/qel_paths.h"
#include "service/logs/datalog_collection.h"

namespace {

constexpr double kWorstTdBytesPerSecond = 32'768'000.0;
constexpr uint64_t kFileBytes = 64ull << 20;

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string path = (std::filesystem::temp_directory_path() / "qelbench-XXXXXX").string();
    if (::mkdtemp(path.data()) == nullptr) std::abort();
    mPath = path;
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(mPath, ec);
  }
  const std::string& Path() const { return mPath; }

 private:
  std::string mPath;
};

std::vector<uint8_t> Samples(size_t n) {
  std::vector<uint8_t> data(n);
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 13);
  return data;
}

void ReportRates(benchmark::State& state, size_t call) {
  const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(call);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["need_ratio"] = benchmark::Counter(bytes / kWorstTdBytesPerSecond, benchmark::Counter::kIsRate);
}

void BM_TdWrite(benchmark::State& state) {
  const auto call = static_cast<uint32_t>(state.range(0));
  const auto mics = static_cast<uint32_t>(state.range(1));
  const auto block = static_cast<uint32_t>(state.range(2));
  ScratchFolder folder;
  QelPathsSetRoot(folder.Path());
  QelConfig config;
  config.Registers().RegisterSet(QEL_REG_NUM_MICS, mics);
  config.Registers().RegisterSet(QEL_REG_BLOCKSIZE, block);
  QelStatusWord status;
  QelDatalogCollection logs(config, status);
  const std::string name = "C:\\bench_TD.log";
  std::filesystem::create_directories(QelMapPath("C:\\"));
  logs.UpdateLogfileName(QEL_LOG_ID_TD, name);
  logs.SetFrameSizes();
  logs.PreAlign();
  logs.StartLogging(QEL_LOG_ID_TD);
  const std::vector<uint8_t> data = Samples(call);
  uint64_t inFile = 0;
  for (auto _ : state) {
    logs.Write(QEL_LOG_ID_TD, data.data(), call);
    inFile += call;
    if (inFile >= kFileBytes) {
      state.PauseTiming();
      logs.StopLogging(QEL_LOG_ID_TD);
      std::filesystem::remove(QelMapPath(logs.Td().LogfileName()));
      logs.UpdateLogfileName(QEL_LOG_ID_TD, name);
      logs.StartLogging(QEL_LOG_ID_TD);
      inFile = 0;
      state.ResumeTiming();
    }
  }
  if (!logs.Td().IsOpen()) state.SkipWithError("the TD log closed during the run");
  logs.StopLogging(QEL_LOG_ID_TD);
  QelPathsSetRoot("");
  ReportRates(state, call);
}

void BM_PlainFwrite(benchmark::State& state) {
  const auto call = static_cast<size_t>(state.range(0));
  ScratchFolder folder;
  const std::string path = folder.Path() + "/plain.bin";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  const std::vector<uint8_t> data = Samples(call);
  uint64_t inFile = 0;
  for (auto _ : state) {
    std::fwrite(data.data(), 1, call, file);
    inFile += call;
    if (inFile >= kFileBytes) {
      state.PauseTiming();
      std::fclose(file);
      file = std::fopen(path.c_str(), "wb");
      inFile = 0;
      state.ResumeTiming();
    }
  }
  std::fclose(file);
  ReportRates(state, call);
}

constexpr int64_t kPacket = 4094;
constexpr int64_t kRing = 63448;

BENCHMARK(BM_TdWrite)
    ->ArgNames({"call", "mics", "block"})
    ->Args({kPacket, 32, 64})
    ->Args({kPacket, 64, 2048})
    ->Args({kRing, 32, 64})
    ->Args({kRing, 64, 2048})
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK(BM_PlainFwrite)->ArgName("call")->Arg(kPacket)->Arg(kRing)->UseRealTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
