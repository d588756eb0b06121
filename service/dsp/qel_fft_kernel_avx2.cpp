// The code path for x86-64 processors with AVX2 and FMA: four complex values
// in one 256-bit vector. This file alone is compiled with -mavx2 -mfma; its
// kernel is handed out only after the processor has been asked, and nothing
// in it is shared with other files through an inline symbol.
#include "service/dsp/qel_fft_kernel.h"

#if defined(__AVX2__) && defined(__FMA__)

namespace {

// {re0, im0, re1, im1, re2, im2, re3, im3}.
using Float8 = float __attribute__((vector_size(32)));
using Int8 = int32_t __attribute__((vector_size(32)));

struct Avx2Lanes : QelFftVectorLanes<Float8, Int8, Avx2Lanes> {
  static F Swap(F v) { return __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6); }
  static F Reverse(F v) { return __builtin_shufflevector(v, v, 6, 7, 4, 5, 2, 3, 0, 1); }
  // Lane l of y0 .. y3 goes to out[4 l .. 4 l + 3] (complex): a 4 x 4
  // transpose of complex values, first within 128-bit halves, then across.
  static void Interleave4(F y0, F y1, F y2, F y3, float* out) {
    const F t0 = __builtin_shufflevector(y0, y1, 0, 1, 8, 9, 4, 5, 12, 13);
    const F t1 = __builtin_shufflevector(y0, y1, 2, 3, 10, 11, 6, 7, 14, 15);
    const F t2 = __builtin_shufflevector(y2, y3, 0, 1, 8, 9, 4, 5, 12, 13);
    const F t3 = __builtin_shufflevector(y2, y3, 2, 3, 10, 11, 6, 7, 14, 15);
    Store(out, __builtin_shufflevector(t0, t2, 0, 1, 2, 3, 8, 9, 10, 11));
    Store(out + 8, __builtin_shufflevector(t1, t3, 0, 1, 2, 3, 8, 9, 10, 11));
    Store(out + 16, __builtin_shufflevector(t0, t2, 4, 5, 6, 7, 12, 13, 14, 15));
    Store(out + 24, __builtin_shufflevector(t1, t3, 4, 5, 6, 7, 12, 13, 14, 15));
  }
};

}  // namespace

const QelFftKernel* QelFftAvx2Kernel() { return &QelFftSteps<Avx2Lanes>::kKernel; }

#else

const QelFftKernel* QelFftAvx2Kernel() { return nullptr; }

#endif
