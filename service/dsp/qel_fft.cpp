#include "service/dsp/qel_fft.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/runtime/qel_error_codes.h"

namespace {

// pi as the transform's tables use it: single precision throughout.
constexpr float kPi = 3.1415927f;

uint32_t StageCount(uint32_t n) {
  uint32_t stages = 0;
  while ((1u << (stages + 1)) <= n) ++stages;
  return stages;
}

uint32_t ReverseBits(uint32_t value, uint32_t bits) {
  uint32_t reversed = 0;
  for (uint32_t b = 0; b < bits; ++b) reversed |= ((value >> b) & 1u) << (bits - 1 - b);
  return reversed;
}

// Fills the n values of window type (all but custom), in single precision,
// with a = 2 pi / (n - 1). The Blackman-Harris window is the three-term form.
void FillWindow(uint32_t type, float* window, uint32_t n) {
  const float a = 2.0f * kPi / static_cast<float>(n - 1);
  for (uint32_t i = 0; i < n; ++i) {
    const float x = static_cast<float>(i) * a;
    switch (type) {
      case QEL_FFT_WINDOW_HAMMING:
        window[i] = 0.54f - 0.46f * std::cos(x);
        break;
      case QEL_FFT_WINDOW_HANN:
        window[i] = 0.5f - 0.5f * std::cos(x);
        break;
      case QEL_FFT_WINDOW_BLACKMAN_HARRIS:
        window[i] = 0.42f - 0.5f * std::cos(x) + 0.08f * std::cos(static_cast<float>(i) * (2.0f * a));
        break;
      default:  // rectangular, and custom until coefficients arrive
        window[i] = 1.0f;
        break;
    }
  }
}

// Two complex values as four float lanes {re, im, re, im} (a GCC vector
// extension: one SSE register on x86-64, plain code elsewhere).
using Lanes = float __attribute__((vector_size(16)));

Lanes Load(const QelComplex* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void Store(QelComplex* p, Lanes v) { std::memcpy(p, &v, sizeof v); }

}  // namespace

QelFft::QelFft(uint32_t n) {
  if (!IsSupportedSize(n)) QelThrow(QEL_ERR_PARAM_OUT_OF_RANGE);
  n_ = n;
  stages_ = StageCount(n);

  reverse_.resize(n);
  for (uint32_t i = 0; i < n; ++i) reverse_[i] = ReverseBits(i, stages_);

  // Stage s holds w(s, j) = cos(theta) - i sin(theta) for j < 2^s, with
  // theta = q 2 pi / N and q = ((j N) / 2) / 2^s in integers: theta = pi j / 2^s.
  twiddles_.resize(n - 1);
  for (uint32_t s = 0; s < stages_; ++s) {
    const uint32_t count = 1u << s;
    QelComplex* w = twiddles_.data() + (count - 1);
    for (uint32_t j = 0; j < count; ++j) {
      const uint32_t q = ((j * n) / 2) / count;
      const float theta = static_cast<float>(q) * 2.0f * kPi / static_cast<float>(n);
      w[j] = {std::cos(theta), -std::sin(theta)};
    }
  }

  windows_.resize(static_cast<size_t>(QEL_FFT_WINDOW_COUNT) * n);
  for (uint32_t type = 0; type < QEL_FFT_WINDOW_COUNT; ++type) FillWindow(type, Window(type), n);
}

void QelFft::SetWindowType(uint32_t type) {
  if (type < QEL_FFT_WINDOW_COUNT) windowType_ = type;
}

void QelFft::SetCustomWindow(const float* coefficients, uint32_t n) {
  if (n != n_) QelThrow(QEL_ERR_BLOCKSIZE_MISMATCH);
  std::copy_n(coefficients, n, Window(QEL_FFT_WINDOW_CUSTOM));
  windowType_ = QEL_FFT_WINDOW_CUSTOM;
}

int QelFft::Execute(int32_t* samples, QelComplex* output) const {
  const float* window = Window(windowType_);
  const uint32_t* reverse = reverse_.data();
  const uint32_t half_n = n_ / 2;

  // Window in place (the block becomes floats), place the samples in
  // bit-reversed order (output[reverse[i]] = sample i, the reversal being its
  // own inverse) and run the first stage on the way: sample i < N / 2 lands at
  // the even place reverse[i] and sample i + N / 2 right after it, and with the
  // stage's one twiddle w(0, 0) = 1 their butterfly is sum and difference.
  for (uint32_t i = 0; i < half_n; ++i) {
    const float a = static_cast<float>(samples[i]) * window[i];
    const float b = static_cast<float>(samples[i + half_n]) * window[i + half_n];
    std::memcpy(&samples[i], &a, sizeof a);
    std::memcpy(&samples[i + half_n], &b, sizeof b);
    const uint32_t j = reverse[i];
    output[j] = {a + b, 0.0f};
    output[j + 1] = {a - b, 0.0f};
  }

  // The other stages combine pairs half apart with the twiddles w(s - 1, j),
  // two butterflies at a time.
  // t = w x is formed as w.re x + (w.im {-1, 1, -1, 1}) swap(x), which rounds
  // exactly as the complex product term by term (the sign flip is exact).
  // Each twiddle pair is split once and serves every group of its stage.
  for (uint32_t half = 2; half < n_; half *= 2) {
    const QelComplex* w = twiddles_.data() + (half - 1);
    const uint32_t m = 2 * half;
    for (uint32_t j = 0; j < half; j += 2) {
      const Lanes wj = Load(w + j);
      const Lanes wre = __builtin_shufflevector(wj, wj, 0, 0, 2, 2);
      const Lanes wim = __builtin_shufflevector(wj, wj, 1, 1, 3, 3) * Lanes{-1.0f, 1.0f, -1.0f, 1.0f};
      for (uint32_t k = j; k < n_; k += m) {
        const Lanes x = Load(output + k + half);
        const Lanes t = wre * x + wim * __builtin_shufflevector(x, x, 1, 0, 3, 2);
        const Lanes u = Load(output + k);
        Store(output + k + half, u - t);
        Store(output + k, u + t);
      }
    }
  }
  return 1;
}
