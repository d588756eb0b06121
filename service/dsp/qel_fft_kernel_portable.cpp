// The two code paths that every processor runs: plain floats, and 128-bit
// vectors of the compiler's vector extension (SSE2 on x86-64, NEON on ARM,
// plain code where the target has neither).
#include <cstring>

#include "service/dsp/qel_fft_kernel.h"

namespace {

// One complex value as two plain floats.
struct ScalarLanes {
  struct F {
    float re;
    float im;
    friend F operator+(F x, F y) { return {x.re + y.re, x.im + y.im}; }
    friend F operator-(F x, F y) { return {x.re - y.re, x.im - y.im}; }
    friend F operator*(F x, F y) { return {x.re * y.re, x.im * y.im}; }
  };
  static constexpr uint32_t kComplex = 1;

  static F Load(const float* p) { return {p[0], p[1]}; }
  static void Store(float* p, F v) {
    p[0] = v.re;
    p[1] = v.im;
  }
  static F Splat(float x) { return {x, x}; }
  static F Pattern(float even, float odd) { return {even, odd}; }
  static F Swap(F v) { return {v.im, v.re}; }
  static F Reverse(F v) { return v; }
  static void Interleave4(F y0, F y1, F y2, F y3, float* out) {
    Store(out, y0);
    Store(out + 2, y1);
    Store(out + 4, y2);
    Store(out + 6, y3);
  }
  // Two samples times their window values.
  static F Windowed(const int32_t* samples, const float* window) {
    return {static_cast<float>(samples[0]) * window[0], static_cast<float>(samples[1]) * window[1]};
  }
};

// Two complex values in one 128-bit vector {re0, im0, re1, im1}.
using Float4 = float __attribute__((vector_size(16)));
using Int4 = int32_t __attribute__((vector_size(16)));

struct Vector128Lanes : QelFftVectorLanes<Float4, Int4, Vector128Lanes> {
  static F Swap(F v) { return __builtin_shufflevector(v, v, 1, 0, 3, 2); }
  static F Reverse(F v) { return __builtin_shufflevector(v, v, 2, 3, 0, 1); }
  // Lane l of y0 .. y3 goes to out[4 l .. 4 l + 3] (complex).
  static void Interleave4(F y0, F y1, F y2, F y3, float* out) {
    Store(out, __builtin_shufflevector(y0, y1, 0, 1, 4, 5));
    Store(out + 4, __builtin_shufflevector(y2, y3, 0, 1, 4, 5));
    Store(out + 8, __builtin_shufflevector(y0, y1, 2, 3, 6, 7));
    Store(out + 12, __builtin_shufflevector(y2, y3, 2, 3, 6, 7));
  }
};

}  // namespace

const QelFftKernel& QelFftScalarKernel() { return QelFftSteps<ScalarLanes>::kKernel; }
const QelFftKernel& QelFftVector128Kernel() { return QelFftSteps<Vector128Lanes>::kKernel; }
