// The code paths of the transform and the choice among them. Each path gives
// the same bins up to single-precision rounding; the fastest one that the
// build and the processor offer is chosen once per process, and a caller
// (the tests) may ask for another one explicitly.
#pragma once

#include <cstdint>

enum class QelFftPath : uint32_t {
  kScalar = 0,     // plain floats: any processor
  kVector128 = 1,  // 128-bit vectors: SSE2 on x86-64, NEON on ARM
  kAvx2 = 2,       // 256-bit vectors with fused multiply-add: x86-64 with AVX2 and FMA
};
inline constexpr uint32_t QEL_FFT_PATH_COUNT = 3;

// True when this build holds the path and this processor can run it.
bool QelFftPathSupported(QelFftPath path);

// The fastest supported path, decided at the first call.
QelFftPath QelFftBestPath();

const char* QelFftPathName(QelFftPath path);
