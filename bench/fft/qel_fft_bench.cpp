// Time of one QelFft::Execute (window and transform of one block of one
// microphone) beside FFTW's single-precision real-to-complex transform of the
// same windowed block, for every block size, in the same run. After the
// benchmarks a table gives, per size, our time over FFTW's and the share of one
// core that the FD path costs at its largest rate: 64 microphones x 128 kHz =
// 8,192,000 samples/s, twice that with FFT overlap.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "service/dsp/qel_fft.h"

namespace {

constexpr double kFdSamplesPerSecond = 64 * 128000.0;
const uint32_t kSizes[] = {32, 64, 128, 256, 512, 1024, 2048};

std::vector<int32_t> Samples(uint32_t n) {
  std::mt19937 rng(n);
  std::uniform_int_distribution<int32_t> dist(-(1 << 23), 1 << 23);
  std::vector<int32_t> x(n);
  for (auto& v : x) v = dist(rng);
  return x;
}

// Our transform as the FD path runs it, Hann window. Execute overwrites its
// input with the windowed floats, so each round starts from a fresh copy.
void BM_QelFft(benchmark::State& state, uint32_t n) {
  QelFft fft(n);
  fft.SetWindowType(QEL_FFT_WINDOW_HANN);
  const std::vector<int32_t> input = Samples(n);
  std::vector<int32_t> work(n);
  std::vector<QelComplex> bins(n);
  for (auto _ : state) {
    std::memcpy(work.data(), input.data(), n * sizeof(int32_t));
    fft.Execute(work.data(), bins.data());
    benchmark::DoNotOptimize(bins.data());
    benchmark::ClobberMemory();
  }
}

// The reference: the same int block windowed into FFTW's input, then FFTW's
// planned real-to-complex transform (N / 2 + 1 bins).
void BM_Fftw(benchmark::State& state, uint32_t n) {
  QelFft fft(n);
  fft.SetWindowType(QEL_FFT_WINDOW_HANN);
  std::vector<int32_t> ones(n, 1);
  std::vector<QelComplex> scratch(n);
  fft.Execute(ones.data(), scratch.data());  // ones become the window values
  std::vector<float> window(n);
  std::memcpy(window.data(), ones.data(), n * sizeof(float));

  const std::vector<int32_t> input = Samples(n);
  float* in = fftwf_alloc_real(n);
  fftwf_complex* out = fftwf_alloc_complex(n / 2 + 1);
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_MEASURE);
  for (auto _ : state) {
    for (uint32_t i = 0; i < n; ++i) in[i] = static_cast<float>(input[i]) * window[i];
    fftwf_execute(plan);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  fftwf_destroy_plan(plan);
  fftwf_free(out);
  fftwf_free(in);
}

std::string Name(const char* what, uint32_t n) { return std::string(what) + "/" + std::to_string(n); }

// Prints as usual and keeps the fastest CPU time per transform of each
// benchmark (over repetitions), in nanoseconds.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const double ns = run.GetAdjustedCPUTime() * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                        benchmark::GetTimeUnitMultiplier(run.time_unit);
      auto [it, added] = nsPerTransform.emplace(run.benchmark_name(), ns);
      if (!added) it->second = std::min(it->second, ns);
    }
  }
  std::map<std::string, double> nsPerTransform;
};

}  // namespace

int main(int argc, char** argv) {
  for (uint32_t n : kSizes) {
    benchmark::RegisterBenchmark(Name("QelFft", n).c_str(), BM_QelFft, n)->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark(Name("FFTW_r2c", n).c_str(), BM_Fftw, n)->Unit(benchmark::kNanosecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n%6s %12s %12s %9s %14s %14s\n", "N", "QelFft ns", "FFTW ns", "ratio", "FD need",
              "with overlap");
  for (uint32_t n : kSizes) {
    const auto ours = reporter.nsPerTransform.find(Name("QelFft", n));
    const auto ref = reporter.nsPerTransform.find(Name("FFTW_r2c", n));
    if (ours == reporter.nsPerTransform.end() || ref == reporter.nsPerTransform.end()) continue;
    // Share of one core: ns per transform x transforms per second.
    const double share = ours->second * 1e-9 * kFdSamplesPerSecond / n;
    std::printf("%6u %12.1f %12.1f %8.2fx %13.1f%% %13.1f%%\n", n, ours->second, ref->second,
                ours->second / ref->second, 100 * share, 200 * share);
  }
  return 0;
}
