// Time of one QelFft::Execute (window and transform of one block of one
// microphone) beside FFTW's single-precision real-to-complex transform of the
// same block, for every block size, in the same run, in two references:
//  - FFTW's transform alone, of a block windowed beforehand (no window in
//    the timed loop): the transform against the transform;
//  - FFTW with the window: the int samples converted and windowed in a
//    vectorised loop (AVX2 where the processor has it, as our path), then
//    the transform: the whole job against the whole job.
// After the benchmarks three tables follow:
//  - per size, our time over each reference and the share of one core that
//    the FD path costs at its largest rate: 64 microphones x 128 kHz =
//    8,192,000 samples/s, twice that with FFT overlap;
//  - one whole 64-microphone frame transformed as the stream parser does it,
//    as a share of the frame's real-time period at 128 kHz;
//  - the other code paths (the ones a processor without AVX2 runs) over FFTW.
// Each figure is the median over the repetitions (5 unless
// --benchmark_repetitions says otherwise); the repetitions of all benchmarks
// are interleaved at random, so that a change of the machine's load falls on
// ours and on the reference alike.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "service/dsp/qel_fft.h"

namespace {

constexpr double kSampleRate = 128000.0;
constexpr uint32_t kMicrophones = 64;
constexpr double kFdSamplesPerSecond = kMicrophones * kSampleRate;
const uint32_t kSizes[] = {32, 64, 128, 256, 512, 1024, 2048};
const uint32_t kFrameSizes[] = {256, 2048};

std::vector<int32_t> Samples(uint32_t n) {
  std::mt19937 rng(n);
  std::uniform_int_distribution<int32_t> dist(-(1 << 23), 1 << 23);
  std::vector<int32_t> x(n);
  for (auto& v : x) v = dist(rng);
  return x;
}

// Our transform as the FD path runs it, Hann window. Execute overwrites its
// input with the windowed floats, so each round starts from a fresh copy.
void BM_QelFft(benchmark::State& state, uint32_t n, QelFftPath path) {
  QelFft fft(n, path);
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

// One TD frame of 64 microphones through the transform as the stream parser
// runs it: a work area of three frames, microphone m's samples at m N, its
// bins at one frame + m N / 2 (each transform's upper half is overwritten by
// the next). The frame is not copied in anew each round: the transforms then
// read their own windowed floats as integers, which costs the same.
void BM_QelFftFrame(benchmark::State& state, uint32_t n) {
  QelFft fft(n);
  fft.SetWindowType(QEL_FFT_WINDOW_HANN);
  const size_t frameBytes = static_cast<size_t>(kMicrophones) * n * sizeof(int32_t);
  auto area = std::make_unique<QelComplex[]>(3 * frameBytes / sizeof(QelComplex));
  auto* samples = reinterpret_cast<int32_t*>(area.get());
  QelComplex* bins = area.get() + frameBytes / sizeof(QelComplex);
  const std::vector<int32_t> input = Samples(kMicrophones * n);
  std::memcpy(samples, input.data(), frameBytes);
  for (auto _ : state) {
    for (uint32_t m = 0; m < kMicrophones; ++m) fft.Execute(samples + m * n, bins + m * n / 2);
    benchmark::DoNotOptimize(bins);
    benchmark::ClobberMemory();
  }
}

// Windowing n int samples into floats, eight (AVX2) or four at a time.
using Float8 = float __attribute__((vector_size(32)));
using Int8 = int32_t __attribute__((vector_size(32)));
using Float4 = float __attribute__((vector_size(16)));
using Int4 = int32_t __attribute__((vector_size(16)));

template <typename F, typename I>
__attribute__((always_inline)) inline void WindowLanes(const int32_t* x, const float* w, float* out, uint32_t n) {
  constexpr uint32_t kLanes = sizeof(F) / sizeof(float);
  for (uint32_t i = 0; i < n; i += kLanes) {
    I v;
    F f;
    std::memcpy(&v, x + i, sizeof v);
    std::memcpy(&f, w + i, sizeof f);
    const F y = __builtin_convertvector(v, F) * f;
    std::memcpy(out + i, &y, sizeof y);
  }
}

__attribute__((target("avx2,fma"))) void WindowAvx2(const int32_t* x, const float* w, float* out, uint32_t n) {
  WindowLanes<Float8, Int8>(x, w, out, n);
}

void WindowVector128(const int32_t* x, const float* w, float* out, uint32_t n) {
  WindowLanes<Float4, Int4>(x, w, out, n);
}

// The references: FFTW's planned real-to-complex transform (N / 2 + 1 bins)
// of the same block, windowed by the same Hann window, with the window in
// the timed loop (vectorised) or applied once beforehand.
void BM_Fftw(benchmark::State& state, uint32_t n, bool windowInLoop) {
  QelFft fft(n);
  fft.SetWindowType(QEL_FFT_WINDOW_HANN);
  std::vector<int32_t> ones(n, 1);
  std::vector<QelComplex> scratch(n);
  fft.Execute(ones.data(), scratch.data());  // ones become the window values
  std::vector<float> window(n);
  std::memcpy(window.data(), ones.data(), n * sizeof(float));
  const auto windowed = QelFftBestPath() == QelFftPath::kAvx2 ? WindowAvx2 : WindowVector128;

  const std::vector<int32_t> input = Samples(n);
  float* in = fftwf_alloc_real(n);
  fftwf_complex* out = fftwf_alloc_complex(n / 2 + 1);
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_MEASURE);
  windowed(input.data(), window.data(), in, n);  // the planner may have used the input area
  for (auto _ : state) {
    if (windowInLoop) windowed(input.data(), window.data(), in, n);
    fftwf_execute(plan);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  fftwf_destroy_plan(plan);
  fftwf_free(out);
  fftwf_free(in);
}

std::string Name(const std::string& what, uint32_t n) { return what + "/" + std::to_string(n); }
std::string PathName(QelFftPath path) { return std::string("QelFft_") + QelFftPathName(path); }

// Prints as usual and keeps the median CPU time per iteration of each
// benchmark over its repetitions, in nanoseconds.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const double ns = run.GetAdjustedCPUTime() * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                        benchmark::GetTimeUnitMultiplier(run.time_unit);
      samples_[run.run_name.function_name].push_back(ns);
    }
  }
  // The median, or a negative value when the benchmark did not run.
  double Median(const std::string& name) const {
    const auto it = samples_.find(name);
    if (it == samples_.end()) return -1;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    const size_t mid = v.size() / 2;
    return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
  }

 private:
  std::map<std::string, std::vector<double>> samples_;
};

bool HasFlag(int argc, char** argv, const char* prefix) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const QelFftPath best = QelFftBestPath();
  std::vector<QelFftPath> others;
  for (uint32_t p = 0; p < QEL_FFT_PATH_COUNT; ++p) {
    const auto path = static_cast<QelFftPath>(p);
    if (path != best && QelFftPathSupported(path)) others.push_back(path);
  }
  for (uint32_t n : kSizes) {
    benchmark::RegisterBenchmark(Name("QelFft", n).c_str(), BM_QelFft, n, best)->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark(Name("FFTW_r2c", n).c_str(), BM_Fftw, n, false)->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark(Name("FFTW_window_r2c", n).c_str(), BM_Fftw, n, true)
        ->Unit(benchmark::kNanosecond);
    for (QelFftPath path : others) {
      benchmark::RegisterBenchmark(Name(PathName(path), n).c_str(), BM_QelFft, n, path)
          ->Unit(benchmark::kNanosecond);
    }
  }
  for (uint32_t n : kFrameSizes) {
    benchmark::RegisterBenchmark(Name("QelFft_64mics", n).c_str(), BM_QelFftFrame, n)
        ->Unit(benchmark::kMicrosecond);
  }

  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=5";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  if (!HasFlag(argc, argv, "--benchmark_repetitions")) args.push_back(repetitions.data());
  if (!HasFlag(argc, argv, "--benchmark_enable_random_interleaving")) args.push_back(interleave.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\nOne block, path %s, medians; QelFft windows and transforms, FFTW alone transforms a block\n"
              "windowed beforehand, FFTW + window windows in a vectorised loop and transforms:\n",
              QelFftPathName(best));
  std::printf("%6s %12s %12s %9s %16s %9s %14s %14s\n", "N", "QelFft ns", "FFTW ns", "ratio", "FFTW+window ns",
              "ratio", "FD need", "with overlap");
  for (uint32_t n : kSizes) {
    const double ours = reporter.Median(Name("QelFft", n));
    const double ref = reporter.Median(Name("FFTW_r2c", n));
    const double refWindow = reporter.Median(Name("FFTW_window_r2c", n));
    if (ours < 0 || ref < 0 || refWindow < 0) continue;
    // Share of one core: ns per transform x transforms per second.
    const double share = ours * 1e-9 * kFdSamplesPerSecond / n;
    std::printf("%6u %12.1f %12.1f %8.2fx %16.1f %8.2fx %13.1f%% %13.1f%%\n", n, ours, ref, ours / ref, refWindow,
                ours / refWindow, 100 * share, 200 * share);
  }

  std::printf("\n64 microphones, one frame as the stream parser transforms it, against the frame's period at 128 kHz:\n");
  std::printf("%6s %12s %12s %14s %14s\n", "N", "frame us", "period us", "share", "with overlap");
  for (uint32_t n : kFrameSizes) {
    const double ns = reporter.Median(Name("QelFft_64mics", n));
    if (ns < 0) continue;
    const double periodNs = n / kSampleRate * 1e9;
    std::printf("%6u %12.2f %12.2f %13.2f%% %13.2f%%\n", n, ns / 1e3, periodNs / 1e3, 100 * ns / periodNs,
                200 * ns / periodNs);
  }

  if (!others.empty()) {
    std::printf("\nThe other code paths, one block, over FFTW alone:\n%6s", "N");
    for (QelFftPath path : others) std::printf(" %12s ns %8s", QelFftPathName(path), "ratio");
    std::printf("\n");
    for (uint32_t n : kSizes) {
      const double ref = reporter.Median(Name("FFTW_r2c", n));
      std::printf("%6u", n);
      for (QelFftPath path : others) {
        const double ns = reporter.Median(Name(PathName(path), n));
        std::printf(" %15.1f %7.2fx", ns, ref > 0 && ns > 0 ? ns / ref : 0.0);
      }
      std::printf("\n");
    }
  }
  return 0;
}
