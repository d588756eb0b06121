#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "common/runtime/qel_error_codes.h"
#include "service/dsp/qel_fft.h"

// Counts heap allocations while armed, to show that a transform makes none.
namespace {
std::atomic<bool> gCountAllocations{false};
std::atomic<int> gAllocations{0};
}  // namespace

// Out of line, so that the compiler does not pair an inlined malloc with the
// free of a delete it cannot see through.
[[gnu::noinline]] void* operator new(size_t size) {
  if (gCountAllocations.load()) gAllocations.fetch_add(1);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using LongComplex = std::complex<long double>;

const uint32_t kSizes[] = {32, 64, 128, 256, 512, 1024, 2048};
const long double kPiL = std::acos(-1.0L);

struct Transform {
  std::vector<float> windowed;  // the sample area after Execute
  std::vector<QelComplex> bins;
};

Transform Transformed(const QelFft& fft, std::vector<int32_t> samples) {
  Transform result;
  result.bins.assign(fft.Size(), QelComplex{NAN, NAN});
  EXPECT_EQ(fft.Execute(samples.data(), result.bins.data()), 1);
  result.windowed.resize(samples.size());
  std::memcpy(result.windowed.data(), samples.data(), samples.size() * sizeof(float));
  return result;
}

// The window values as the sample area shows them after a transform of ones.
std::vector<float> WindowOf(const QelFft& fft) { return Transformed(fft, std::vector<int32_t>(fft.Size(), 1)).windowed; }

// Plain DFT sum, kernel exp(-2 pi i j k / N), in long double.
std::vector<LongComplex> ReferenceDft(const std::vector<float>& x) {
  const size_t n = x.size();
  std::vector<LongComplex> kernel(n);
  for (size_t i = 0; i < n; ++i) kernel[i] = std::polar(1.0L, -2.0L * kPiL * i / n);
  std::vector<LongComplex> out(n);
  for (size_t k = 0; k < n; ++k) {
    LongComplex sum = 0;
    for (size_t j = 0; j < n; ++j) sum += static_cast<long double>(x[j]) * kernel[(j * k) % n];
    out[k] = sum;
  }
  return out;
}

// Window values of the formulas, in long double with the exact pi.
long double ReferenceWindow(uint32_t type, uint32_t i, uint32_t n, const std::vector<float>& custom) {
  const long double c = std::cos(2.0L * kPiL * i / (n - 1));
  const long double c2 = std::cos(4.0L * kPiL * i / (n - 1));
  switch (type) {
    case QEL_FFT_WINDOW_CUSTOM:
      return custom[i];
    case QEL_FFT_WINDOW_HAMMING:
      return 0.54L - 0.46L * c;
    case QEL_FFT_WINDOW_HANN:
      return 0.5L - 0.5L * c;
    case QEL_FFT_WINDOW_BLACKMAN_HARRIS:
      return 0.42L - 0.5L * c + 0.08L * c2;
    default:
      return 1.0L;
  }
}

std::vector<int32_t> RandomSamples(uint32_t n, uint32_t seed, int32_t amplitude) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> dist(-amplitude, amplitude);
  std::vector<int32_t> x(n);
  for (auto& v : x) v = dist(rng);
  return x;
}

// Every code path that this build and processor run: each must give the same
// results, so the transform cases run once per path.
std::vector<QelFftPath> SupportedPaths() {
  std::vector<QelFftPath> paths;
  for (uint32_t p = 0; p < QEL_FFT_PATH_COUNT; ++p) {
    if (QelFftPathSupported(static_cast<QelFftPath>(p))) paths.push_back(static_cast<QelFftPath>(p));
  }
  return paths;
}

class QelFftOnPath : public testing::TestWithParam<QelFftPath> {
 protected:
  QelFft Make(uint32_t n) const { return QelFft(n, GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(Paths, QelFftOnPath, testing::ValuesIn(SupportedPaths()),
                         [](const testing::TestParamInfo<QelFftPath>& info) { return QelFftPathName(info.param); });

TEST_P(QelFftOnPath, MatchesLongDoubleDftOfTheWindowedBlockForEverySizeAndWindow) {
  for (uint32_t n : kSizes) {
    QelFft fft = Make(n);
    std::vector<float> custom(n);
    std::mt19937 rng(n);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (auto& c : custom) c = unit(rng);
    fft.SetCustomWindow(custom.data(), n);

    for (uint32_t type = 0; type < QEL_FFT_WINDOW_COUNT; ++type) {
      SCOPED_TRACE(testing::Message() << "N " << n << " window " << QelFftWindowName(type));
      fft.SetWindowType(type);
      const std::vector<int32_t> input = RandomSamples(n, 1000 + n + type, 1 << 23);
      const Transform t = Transformed(fft, input);

      // The sample area holds the windowed samples as floats.
      for (uint32_t i = 0; i < n; ++i) {
        const long double expected = input[i] * ReferenceWindow(type, i, n, custom);
        ASSERT_NEAR(t.windowed[i], expected, 1e-6L * std::fabs(static_cast<long double>(input[i])) + 1e-9L)
            << "sample " << i;
      }

      const std::vector<LongComplex> ref = ReferenceDft(t.windowed);
      long double errSq = 0, refSq = 0, maxErr = 0, peak = 0;
      for (uint32_t k = 0; k < n; ++k) {
        const long double err = std::abs(LongComplex(t.bins[k].re, t.bins[k].im) - ref[k]);
        errSq += err * err;
        refSq += std::norm(ref[k]);
        maxErr = std::max(maxErr, err);
        peak = std::max(peak, std::abs(ref[k]));
      }
      EXPECT_LE(std::sqrt(errSq / refSq), 1e-6L);
      EXPECT_LE(maxErr, 2e-6L * peak);
    }
  }
}

TEST_P(QelFftOnPath, ConstantBlockPutsNTimesTheValueIntoBinZeroOnly) {
  const int32_t values[] = {1, -1000, 1 << 23, INT32_MAX, INT32_MIN};
  for (uint32_t n : kSizes) {
    const QelFft fft = Make(n);
    for (int32_t c : values) {
      SCOPED_TRACE(testing::Message() << "N " << n << " value " << c);
      const Transform t = Transformed(fft, std::vector<int32_t>(n, c));
      const double dc = static_cast<double>(n) * static_cast<float>(c);
      const double tolerance = 1e-6 * std::fabs(dc);
      EXPECT_NEAR(t.bins[0].re, dc, tolerance);
      EXPECT_NEAR(t.bins[0].im, 0.0, tolerance);
      for (uint32_t k = 1; k < n; ++k) {
        ASSERT_LE(std::hypot(t.bins[k].re, t.bins[k].im), tolerance) << "bin " << k;
      }
    }
  }
}

TEST_P(QelFftOnPath, BinCentredSinusoidGivesOnePeakWithItsPhase) {
  struct Case {
    uint32_t n;
    uint32_t bin;
    double phase;  // of the cosine, in radians
  };
  constexpr double kQuarterTurn = 1.5707963267948966;
  const Case cases[] = {
      {32, 1, 0.0}, {64, 5, -kQuarterTurn}, {256, 17, kQuarterTurn / 2}, {1024, 511, 0.0}, {2048, 300, -kQuarterTurn},
  };
  const double amplitude = 1 << 22;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "N " << c.n << " bin " << c.bin << " phase " << c.phase);
    std::vector<int32_t> x(c.n);
    for (uint32_t i = 0; i < c.n; ++i) {
      x[i] = static_cast<int32_t>(std::lround(amplitude * std::cos(2 * kPiL * c.bin * i / c.n + c.phase)));
    }
    const Transform t = Transformed(Make(c.n), x);

    // A cos(2 pi b i / N + phi) sums to (A N / 2) e^(i phi) in bin b.
    const std::complex<double> expected = std::polar(amplitude * c.n / 2, c.phase);
    const std::complex<double> peak(t.bins[c.bin].re, t.bins[c.bin].im);
    EXPECT_LE(std::abs(peak - expected), 1e-5 * std::abs(expected));
    for (uint32_t k = 0; k < c.n / 2; ++k) {
      if (k == c.bin) continue;
      ASSERT_LE(std::hypot(t.bins[k].re, t.bins[k].im), 1e-5 * std::abs(expected)) << "bin " << k;
    }
  }
}

TEST_P(QelFftOnPath, WindowEndValues) {
  for (uint32_t n : kSizes) {
    SCOPED_TRACE(testing::Message() << "N " << n);
    QelFft fft = Make(n);
    EXPECT_EQ(fft.WindowType(), QEL_FFT_WINDOW_RECTANGULAR);  // a new object
    for (float v : WindowOf(fft)) ASSERT_EQ(v, 1.0f);

    fft.SetWindowType(QEL_FFT_WINDOW_CUSTOM);  // no coefficients yet: all ones
    for (float v : WindowOf(fft)) ASSERT_EQ(v, 1.0f);

    fft.SetWindowType(QEL_FFT_WINDOW_HANN);
    std::vector<float> w = WindowOf(fft);
    EXPECT_EQ(w.front(), 0.0f);
    EXPECT_NEAR(w.back(), 0.0f, 1e-6);
    EXPECT_NEAR(w[n / 2], 1.0f, 5e-3);  // the middle, a half step off the top

    fft.SetWindowType(QEL_FFT_WINDOW_HAMMING);
    w = WindowOf(fft);
    EXPECT_NEAR(w.front(), 0.08f, 1e-6);
    EXPECT_NEAR(w.back(), 0.08f, 1e-6);

    fft.SetWindowType(QEL_FFT_WINDOW_BLACKMAN_HARRIS);
    w = WindowOf(fft);
    EXPECT_NEAR(w.front(), 0.0f, 1e-6);
    EXPECT_NEAR(w.back(), 0.0f, 1e-6);
  }
}

TEST(QelFft, WindowNames) {
  EXPECT_STREQ(QelFftWindowName(QEL_FFT_WINDOW_RECTANGULAR), "Rectangular");
  EXPECT_STREQ(QelFftWindowName(QEL_FFT_WINDOW_CUSTOM), "Custom");
  EXPECT_STREQ(QelFftWindowName(QEL_FFT_WINDOW_HAMMING), "Hamming");
  EXPECT_STREQ(QelFftWindowName(QEL_FFT_WINDOW_HANN), "Hanning");
  EXPECT_STREQ(QelFftWindowName(QEL_FFT_WINDOW_BLACKMAN_HARRIS), "Blackman-Harris");
  EXPECT_EQ(QelFftWindowName(5), nullptr);
}

TEST(QelFft, BitReversalTable) {
  const QelFft fft256(256);
  EXPECT_EQ(fft256.Stages(), 8u);
  EXPECT_EQ(fft256.BitReversal()[1], 128u);

  // The table of 2N points follows from the one of N: rev2N[i] = revN[i / 2] + (i odd) N.
  std::vector<uint32_t> expected = {0, 1};
  for (uint32_t n = 2; n <= QelFft::kMaxPoints; n *= 2) {
    if (n >= QelFft::kMinPoints) {
      const QelFft fft(n);
      SCOPED_TRACE(testing::Message() << "N " << n);
      EXPECT_EQ(fft.Size(), n);
      EXPECT_EQ(1u << fft.Stages(), n);
      ASSERT_EQ(fft.BitReversal().size(), n);
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), fft.BitReversal().begin()));
    }
    std::vector<uint32_t> next(2 * n);
    for (uint32_t i = 0; i < 2 * n; ++i) next[i] = expected[i / 2] + (i % 2) * n;
    expected = std::move(next);
  }
}

TEST(QelFft, UnsupportedSizeIsRefused) {
  for (uint32_t n : {0u, 1u, 2u, 16u, 100u, 255u, 3000u, 4096u, 0x80000000u}) {
    try {
      QelFft fft(n);
      ADD_FAILURE() << "N " << n << " was accepted";
    } catch (QelErrorCode code) {
      EXPECT_EQ(code, QEL_ERR_PARAM_OUT_OF_RANGE) << "N " << n;
    }
    EXPECT_FALSE(QelFft::IsSupportedSize(n)) << "N " << n;
  }
}

TEST_P(QelFftOnPath, InvalidWindowTypeKeepsTheSelection) {
  QelFft fft = Make(64);
  fft.SetWindowType(QEL_FFT_WINDOW_HANN);
  for (uint32_t type : {5u, 7u, 0xFFFFFFFFu}) {
    fft.SetWindowType(type);
    EXPECT_EQ(fft.WindowType(), QEL_FFT_WINDOW_HANN) << "type " << type;
  }
  EXPECT_EQ(WindowOf(fft).front(), 0.0f);  // still Hann, not rectangular
}

TEST_P(QelFftOnPath, CustomWindowIsUsedAndAWrongLengthChangesNothing) {
  const uint32_t n = 128;
  QelFft fft = Make(n);
  std::vector<float> first(n + 1), second(n + 1);
  for (uint32_t i = 0; i <= n; ++i) {
    first[i] = 0.25f + static_cast<float>(i) / n;
    second[i] = 3.0f - static_cast<float>(i) / n;
  }
  fft.SetCustomWindow(first.data(), n);
  EXPECT_EQ(fft.WindowType(), QEL_FFT_WINDOW_CUSTOM);
  EXPECT_TRUE(std::equal(first.begin(), first.begin() + n, WindowOf(fft).begin()));

  fft.SetWindowType(QEL_FFT_WINDOW_HAMMING);
  const std::vector<float> hamming = WindowOf(fft);
  for (uint32_t count : {n - 1, n + 1, 0u}) {
    try {
      fft.SetCustomWindow(second.data(), count);
      ADD_FAILURE() << count << " coefficients were accepted";
    } catch (QelErrorCode code) {
      EXPECT_EQ(code, QEL_ERR_BLOCKSIZE_MISMATCH) << count;
    }
    EXPECT_EQ(fft.WindowType(), QEL_FFT_WINDOW_HAMMING) << count;
    EXPECT_EQ(WindowOf(fft), hamming) << count;
  }
  // The custom table still holds the coefficients that were accepted.
  fft.SetWindowType(QEL_FFT_WINDOW_CUSTOM);
  EXPECT_TRUE(std::equal(first.begin(), first.begin() + n, WindowOf(fft).begin()));

  // An object built anew has forgotten them.
  QelFft rebuilt = Make(n);
  rebuilt.SetWindowType(QEL_FFT_WINDOW_CUSTOM);
  for (float v : WindowOf(rebuilt)) ASSERT_EQ(v, 1.0f);
}

TEST_P(QelFftOnPath, TransformAllocatesNothing) {
  for (uint32_t n : kSizes) {
    QelFft fft = Make(n);
    fft.SetWindowType(QEL_FFT_WINDOW_BLACKMAN_HARRIS);
    std::vector<int32_t> samples = RandomSamples(n, n, 1 << 23);
    std::vector<QelComplex> bins(n);
    gAllocations = 0;
    gCountAllocations = true;
    fft.Execute(samples.data(), bins.data());
    gCountAllocations = false;
    EXPECT_EQ(gAllocations.load(), 0) << "N " << n;
  }
}

// The stream parser transforms the microphones of one frame in turn: the
// samples of microphone m at m N in the input area, its bins at m N / 2 in the
// output area, so that each transform's upper half is overwritten by the next
// one and the last one's upper half runs into the area's spare third frame.
// Every microphone's bins 0 .. N/2 - 1 must come out as its own transform
// gives them, and nothing past the last output area may be touched.
TEST_P(QelFftOnPath, MicrophonesTransformedInTurnKeepTheirLowerHalves) {
  constexpr uint32_t kMicrophones = 5;
  const QelComplex sentinel{-7.0f, 7.0f};
  for (uint32_t n : kSizes) {
    SCOPED_TRACE(testing::Message() << "N " << n);
    QelFft fft = Make(n);
    fft.SetWindowType(QEL_FFT_WINDOW_HAMMING);
    const std::vector<int32_t> frame = RandomSamples(kMicrophones * n, n, 1 << 20);

    std::vector<int32_t> input = frame;
    std::vector<QelComplex> area(kMicrophones * n / 2 + n / 2 + 8, sentinel);
    for (uint32_t m = 0; m < kMicrophones; ++m) fft.Execute(input.data() + m * n, area.data() + m * n / 2);

    for (uint32_t m = 0; m < kMicrophones; ++m) {
      const std::vector<int32_t> own(frame.begin() + m * n, frame.begin() + (m + 1) * n);
      const Transform alone = Transformed(fft, own);
      ASSERT_EQ(std::memcmp(input.data() + m * n, alone.windowed.data(), n * sizeof(float)), 0) << "mic " << m;
      ASSERT_EQ(std::memcmp(area.data() + m * n / 2, alone.bins.data(), n / 2 * sizeof(QelComplex)), 0) << "mic " << m;
    }
    for (size_t i = kMicrophones * n / 2 + n / 2; i < area.size(); ++i) {
      ASSERT_EQ(area[i].re, sentinel.re) << "past the area at " << i;
      ASSERT_EQ(area[i].im, sentinel.im) << "past the area at " << i;
    }
  }
}

// A block whose halves lie apart (the block that straddles two frames with
// overlap) gives, bit for bit, the bins of the joined block, for every
// window; its samples are only read, and the output area is all it writes.
TEST_P(QelFftOnPath, BlockFromTwoHalvesGivesTheBinsOfTheJoinedBlock) {
  const QelComplex sentinel{-7.0f, 7.0f};
  for (uint32_t n : kSizes) {
    for (uint32_t type = 0; type < QEL_FFT_WINDOW_COUNT; ++type) {
      SCOPED_TRACE(testing::Message() << "N " << n << " window " << type);
      QelFft fft = Make(n);
      fft.SetWindowType(type);
      const std::vector<int32_t> block = RandomSamples(n, n + type, 1 << 23);
      // The halves in separate areas, the second one first in memory.
      const std::vector<int32_t> second(block.begin() + n / 2, block.end());
      const std::vector<int32_t> first(block.begin(), block.begin() + n / 2);
      std::vector<QelComplex> area(n + 8, sentinel);
      fft.Transform(first.data(), second.data(), area.data());

      const Transform joined = Transformed(fft, block);
      ASSERT_EQ(std::memcmp(area.data(), joined.bins.data(), n * sizeof(QelComplex)), 0);
      EXPECT_TRUE(std::equal(first.begin(), first.end(), block.begin()));
      EXPECT_TRUE(std::equal(second.begin(), second.end(), block.begin() + n / 2));
      for (size_t i = n; i < area.size(); ++i) ASSERT_EQ(area[i].re, sentinel.re) << "past the area at " << i;
    }
  }
}

TEST(QelFft, CodePathChoice) {
  // The chosen path runs here, and a new object takes it.
  EXPECT_TRUE(QelFftPathSupported(QelFftBestPath()));
  EXPECT_EQ(QelFft(64).Path(), QelFftBestPath());
  // The portable paths run everywhere.
  EXPECT_TRUE(QelFftPathSupported(QelFftPath::kScalar));
  EXPECT_TRUE(QelFftPathSupported(QelFftPath::kVector128));
  // A value that names no path is refused.
  EXPECT_FALSE(QelFftPathSupported(static_cast<QelFftPath>(QEL_FFT_PATH_COUNT)));
  try {
    QelFft fft(64, static_cast<QelFftPath>(QEL_FFT_PATH_COUNT));
    ADD_FAILURE() << "an unknown path was accepted";
  } catch (QelErrorCode code) {
    EXPECT_EQ(code, QEL_ERR_PARAM_OUT_OF_RANGE);
  }
}

}  // namespace
