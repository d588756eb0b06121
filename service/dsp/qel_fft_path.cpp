#include "service/dsp/qel_fft_path.h"

#include "service/dsp/qel_fft_kernel.h"

namespace {

bool ProcessorHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  // The library's checks also ask whether the system saves the AVX registers.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

}  // namespace

bool QelFftPathSupported(QelFftPath path) {
  switch (path) {
    case QelFftPath::kScalar:
    case QelFftPath::kVector128:
      return true;
    case QelFftPath::kAvx2: {
      // Asked once: the answer does not change while the process runs.
      static const bool supported = ProcessorHasAvx2() && QelFftAvx2Kernel() != nullptr;
      return supported;
    }
  }
  return false;
}

QelFftPath QelFftBestPath() {
  return QelFftPathSupported(QelFftPath::kAvx2) ? QelFftPath::kAvx2 : QelFftPath::kVector128;
}

const char* QelFftPathName(QelFftPath path) {
  switch (path) {
    case QelFftPath::kScalar:
      return "scalar";
    case QelFftPath::kVector128:
      return "vector128";
    case QelFftPath::kAvx2:
      return "avx2";
  }
  return "unknown";
}
