// Spectrum of one block of one microphone: the selected analysis window is
// applied to N signed 32-bit samples, then an unscaled FFT gives the N bins
// X[k] = sum of x[j] exp(-2 pi i j k / N). The FD frame carries bins 0 to
// N/2 - 1 of every microphone; the client divides by N when it converts them.
// The samples are real, so the transform runs as an N/2-point complex FFT
// (radix-4 stages) followed by a split step (see qel_fft_kernel.h).
//
// Every table (bit reversal, twiddles, the five windows) is built once by the
// constructor, so a transform does no trigonometry and no allocation.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "service/dsp/qel_complex.h"
#include "service/dsp/qel_fft_path.h"

struct QelFftKernel;

// Window types as register 130 (FFT_WINDOW) holds them.
enum QelFftWindowType : uint32_t {
  QEL_FFT_WINDOW_RECTANGULAR = 0,
  QEL_FFT_WINDOW_CUSTOM = 1,
  QEL_FFT_WINDOW_HAMMING = 2,
  QEL_FFT_WINDOW_HANN = 3,
  QEL_FFT_WINDOW_BLACKMAN_HARRIS = 4,
};
inline constexpr uint32_t QEL_FFT_WINDOW_COUNT = 5;

// The name of a window type as the bindings show it, or nullptr for a type
// that is not one of the five.
constexpr const char* QelFftWindowName(uint32_t type) {
  constexpr const char* names[QEL_FFT_WINDOW_COUNT] = {"Rectangular", "Custom", "Hamming", "Hanning",
                                                       "Blackman-Harris"};
  return type < QEL_FFT_WINDOW_COUNT ? names[type] : nullptr;
}

class QelFft {
 public:
  // Smallest and largest number of points (32 is reachable only in debug mode
  // of the device; the block sizes proper are 64 to 2048).
  static constexpr uint32_t kMinPoints = 32;
  static constexpr uint32_t kMaxPoints = 2048;

  // True for a power of two from kMinPoints to kMaxPoints.
  static constexpr bool IsSupportedSize(uint32_t n) {
    return n >= kMinPoints && n <= kMaxPoints && (n & (n - 1)) == 0;
  }

  // Builds the tables for n points and selects the rectangular window. A size
  // that IsSupportedSize refuses throws QEL_ERR_PARAM_OUT_OF_RANGE: its
  // bit-reversal table would index outside the block. The transform runs on
  // the given code path; one that QelFftPathSupported refuses throws
  // QEL_ERR_PARAM_OUT_OF_RANGE too.
  explicit QelFft(uint32_t n, QelFftPath path = QelFftBestPath());

  uint32_t Size() const { return n_; }
  uint32_t Stages() const { return stages_; }
  QelFftPath Path() const { return path_; }
  // Entry i is i with its low Stages() bits in reverse order: the order of a
  // radix-2 decimation in time. The transform itself sorts as it goes and
  // does not read it.
  std::span<const uint32_t> BitReversal() const { return reverse_; }

  // Selects window 0 to 4; any other value keeps the current selection.
  void SetWindowType(uint32_t type);
  uint32_t WindowType() const { return windowType_; }

  // Copies n coefficients into the custom window and selects it. n must equal
  // Size(), else QEL_ERR_BLOCKSIZE_MISMATCH is thrown and nothing changes.
  void SetCustomWindow(const float* coefficients, uint32_t n);

  // Transforms Size() samples into Size() bins in output (which must not
  // overlap samples) and returns 1. The sample area is overwritten with the
  // windowed samples as 32-bit floats. The whole output area also serves as
  // the transform's work space; nothing outside it or the samples is written.
  int Execute(int32_t* samples, QelComplex* output) const;
  // The same bins for the block whose first Size() / 2 samples are at
  // `first` and whose last Size() / 2 are at `second`; the samples are only
  // read. A block that straddles two frames is transformed where its halves
  // lie, and a frame's blocks stay as they came.
  void Transform(const int32_t* first, const int32_t* second, QelComplex* output) const;

 private:
  const float* Window(uint32_t type) const { return windows_.data() + static_cast<size_t>(type) * n_; }
  float* Window(uint32_t type) { return windows_.data() + static_cast<size_t>(type) * n_; }

  uint32_t n_;
  uint32_t stages_;
  QelFftPath path_;
  const QelFftKernel* kernel_;
  std::vector<uint32_t> reverse_;
  // The twiddles in the order the kernel reads them.
  std::vector<float> twiddles_;
  // The five windows, N values each, in type order.
  std::vector<float> windows_;
  uint32_t windowType_ = QEL_FFT_WINDOW_RECTANGULAR;
};
