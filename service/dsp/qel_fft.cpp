#include "service/dsp/qel_fft.h"

#include <algorithm>
#include <cmath>

#include "common/runtime/qel_error_codes.h"
#include "service/dsp/qel_fft_kernel.h"

namespace {

// pi as the window formulas use it: they are computed in single precision.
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

const QelFftKernel* KernelFor(QelFftPath path) {
  if (!QelFftPathSupported(path)) QelThrow(QEL_ERR_PARAM_OUT_OF_RANGE);
  switch (path) {
    case QelFftPath::kScalar:
      return &QelFftScalarKernel();
    case QelFftPath::kVector128:
      return &QelFftVector128Kernel();
    case QelFftPath::kAvx2:
      return QelFftAvx2Kernel();
  }
  QelThrow(QEL_ERR_PARAM_OUT_OF_RANGE);
}

}  // namespace

QelFft::QelFft(uint32_t n, QelFftPath path) : path_(path), kernel_(KernelFor(path)) {
  if (!IsSupportedSize(n)) QelThrow(QEL_ERR_PARAM_OUT_OF_RANGE);
  n_ = n;
  stages_ = StageCount(n);

  reverse_.resize(n);
  for (uint32_t i = 0; i < n; ++i) reverse_[i] = ReverseBits(i, stages_);

  // W_N^k = cos(2 pi k / N) - i sin(2 pi k / N), in double and rounded once
  // when the kernel lays its table out.
  const double pi = std::acos(-1.0);
  std::vector<double> roots(2 * static_cast<size_t>(n));
  for (uint32_t k = 0; k < n; ++k) {
    roots[2 * k] = std::cos(2.0 * pi * k / n);
    roots[2 * k + 1] = -std::sin(2.0 * pi * k / n);
  }
  twiddles_.resize(kernel_->tableFloats(n / 2));
  kernel_->layOut(n / 2, roots.data(), twiddles_.data());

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
  kernel_->execute(n_ / 2, twiddles_.data(), Window(windowType_), samples, output);
  return 1;
}

void QelFft::Transform(const int32_t* first, const int32_t* second, QelComplex* output) const {
  kernel_->executeHalves(n_ / 2, twiddles_.data(), Window(windowType_), first, second, output);
}
