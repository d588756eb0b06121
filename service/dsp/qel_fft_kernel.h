// The transform behind QelFft::Execute, written once over a lane type L so
// that every code path (plain floats, 128-bit vectors, 256-bit vectors) runs
// the same steps:
//
//  1. The N windowed real samples, read as N/2 complex values
//     z[j] = x[2j] + i x[2j + 1], go through an M = N/2 point complex FFT.
//     Its first radix-4 stage reads the integer samples itself and windows
//     them (Execute also stores the floats back into the sample area), so
//     windowing costs no pass of its own.
//  2. Radix-4 Stockham stages (one radix-2 stage last when log2 M is odd)
//     work out of place between the two halves of the output area; the
//     stage that reads n-point sub-sequences at stride s writes
//     y[q + s(4p + r)] from x[q + s(p + r n/4)], twiddled by W_n^(r p), so
//     the result comes out in natural order without a bit-reversal pass.
//  3. The split step turns Z = FFT(z) into the N bins of the real sequence:
//     with A = Z[k] + conj Z[M-k], B = Z[k] - conj Z[M-k] and
//     U = W_N^k (-i / 2), T = U B:
//       X[k] = A/2 + T, X[M+k] = A/2 - T, X[M-k] = conj X[M+k], X[N-k] = conj X[k].
//     Pairs k, M-k are done together, so the step works in place.
//
// Twiddles are one table of floats in the order the steps read them: the
// first stage's per-lane vectors, then each further twiddled stage's values
// per butterfly group, then the split step's per-lane vectors.
//
// L describes one vector of kComplex complex values (re, im interleaved),
// with the arithmetic operators and the static helpers used below. Each code
// path's translation unit defines its L in an anonymous namespace, so every
// instantiation has internal linkage: code built for one instruction set is
// never shared with another through a common inline symbol.
#pragma once

#include <cstdint>
#include <cstring>

#include "service/dsp/qel_complex.h"

// Entry points of one code path. m is the size of the complex transform
// (N / 2, 16 to 1024).
struct QelFftKernel {
  // Number of floats of the twiddle table.
  uint32_t (*tableFloats)(uint32_t m);
  // Fills the twiddle table from roots: roots[2k], roots[2k + 1] are the real
  // and imaginary parts of W_N^k = exp(-2 pi i k / N), k < N.
  void (*layOut)(uint32_t m, const double* roots, float* table);
  // Windows the N samples in place (as floats) and writes the N bins.
  void (*execute)(uint32_t m, const float* table, const float* window, int32_t* samples, QelComplex* output);
  // The same for the block whose first N/2 samples are at `first` and last
  // N/2 at `second`, which are only read.
  void (*executeHalves)(uint32_t m, const float* table, const float* window, const int32_t* first,
                        const int32_t* second, QelComplex* output);
};

// The code paths this build holds. The AVX2 one is nullptr when the build is
// not for x86-64; it may be run only on a processor with AVX2 and FMA.
const QelFftKernel& QelFftScalarKernel();
const QelFftKernel& QelFftVector128Kernel();
const QelFftKernel* QelFftAvx2Kernel();

// What every vector lane type shares: one vector FV of the compiler's vector
// extension holds sizeof(FV) / 8 complex values; IV is the integer vector of
// the same lanes. Self is the lane type that derives from it, local to its
// translation unit. (The vector types come in as arguments: GCC drops a
// vector_size that depends on a template parameter.)
template <class FV, class IV, class Self>
struct QelFftVectorLanes {
  using F = FV;
  using I = IV;
  static constexpr uint32_t kComplex = sizeof(F) / 8;

  static F Load(const float* p) {
    F v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static void Store(float* p, F v) { std::memcpy(p, &v, sizeof v); }
  static F Pattern(float even, float odd) {
    F v{};
    for (uint32_t i = 0; i < 2 * kComplex; i += 2) {
      v[i] = even;
      v[i + 1] = odd;
    }
    return v;
  }
  static F Splat(float x) { return Pattern(x, x); }
  // 2 kComplex samples times their window values.
  static F Windowed(const int32_t* samples, const float* window) {
    I raw;
    std::memcpy(&raw, samples, sizeof raw);
    return __builtin_convertvector(raw, F) * Load(window);
  }
};

template <class L>
struct QelFftSteps {
  using F = typename L::F;
  static constexpr uint32_t V = L::kComplex;

  // v times w, w given as {re, re, ...} and {-im, im, ...}.
  static F Mul(F v, F wr, F wis) { return v * wr + L::Swap(v) * wis; }
  // -i v.
  static F MinusI(F v) { return L::Swap(v) * L::Pattern(1.0f, -1.0f); }
  static F Conj(F v) { return v * L::Pattern(1.0f, -1.0f); }

  struct Quad {
    F y0, y1, y2, y3;
  };
  // One radix-4 butterfly of the forward transform:
  // y0 = a + b + c + d, y1 = a - ib - c + id, y2 = a - b + c - d, y3 = a + ib - c - id.
  static Quad Butterfly(F a, F b, F c, F d) {
    const F apc = a + c;
    const F amc = a - c;
    const F bpd = b + d;
    const F mibmd = MinusI(b - d);
    return {apc + bpd, amc + mibmd, apc - bpd, amc - mibmd};
  }
  // The same with y1, y2, y3 times the twiddles w1, w2, w3, given in w as
  // their two parts each.
  static Quad Twiddled(F a, F b, F c, F d, const F* w) {
    const Quad y = Butterfly(a, b, c, d);
    return {y.y0, Mul(y.y1, w[0], w[1]), Mul(y.y2, w[2], w[3]), Mul(y.y3, w[4], w[5])};
  }

  // Stages after the first with twiddles run while the sub-sequence length
  // is above 4; the last stage (length 4 or 2) has none.
  static uint32_t TableFloats(uint32_t m) {
    uint32_t floats = 3 * m;  // first stage: 3 twiddles x 2 vectors per group of lanes
    for (uint32_t n = m / 4; n > 4; n /= 4) floats += 6 * (n / 4);
    return floats + 2 * m;  // split step: one twiddle, 2 vectors per group of lanes
  }

  static void LayOut(uint32_t m, const double* roots, float* t) {
    const uint32_t big = 2 * m;  // N
    // Writes W_N^k as the two lane vectors {re, re, ...} and {-im, im, ...}
    // for V consecutive powers k0, k0 + step, ...
    auto lanes = [&](uint32_t k0, uint32_t step, bool timesMinusHalfI) {
      for (uint32_t l = 0; l < V; ++l) {
        const uint32_t k = (k0 + l * step) % big;
        double re = roots[2 * k];
        double im = roots[2 * k + 1];
        if (timesMinusHalfI) {  // (re + i im)(-i / 2) = im / 2 - i re / 2
          const double r = im / 2;
          im = -re / 2;
          re = r;
        }
        t[2 * l] = static_cast<float>(re);
        t[2 * l + 1] = static_cast<float>(re);
        t[2 * V + 2 * l] = static_cast<float>(-im);
        t[2 * V + 2 * l + 1] = static_cast<float>(im);
      }
      t += 4 * V;
    };
    // First stage: n = M, W_M^(r p) = W_N^(2 r p), p across the lanes.
    for (uint32_t p = 0; p < m / 4; p += V) {
      for (uint32_t r = 1; r <= 3; ++r) lanes(2 * r * p, 2 * r, false);
    }
    // Further twiddled stages: W_n^(r p) = W_N^(r p N / n), one value per group.
    for (uint32_t n = m / 4; n > 4; n /= 4) {
      for (uint32_t p = 0; p < n / 4; ++p) {
        for (uint32_t r = 1; r <= 3; ++r) {
          const uint32_t k = (r * p * (big / n)) % big;
          *t++ = static_cast<float>(roots[2 * k]);
          *t++ = static_cast<float>(roots[2 * k + 1]);
        }
      }
    }
    // Split step: U = W_N^k (-i / 2) for k = 1 .. M / 2.
    for (uint32_t k = 1; k <= m / 2; k += V) lanes(k, 1, true);
  }

  // First stage, n = M and s = 1: the lanes run over p, so the four outputs
  // of each lane are interleaved on the way out. The samples of the first
  // half come from `first`, those of the second half from `second`; with
  // storeBack set, the windowed values are stored there as floats (N of
  // them, in order).
  static const float* FirstStage(uint32_t m, const float* tw, const float* window, const int32_t* first,
                                 const int32_t* second, int32_t* storeBack, float* y) {
    const uint32_t quarter = m / 4;
    for (uint32_t p = 0; p < quarter; p += V, tw += 12 * V) {
      const F a = L::Windowed(first + 2 * p, window + 2 * p);
      const F b = L::Windowed(first + 2 * (p + quarter), window + 2 * (p + quarter));
      const F c = L::Windowed(second + 2 * p, window + 2 * (p + 2 * quarter));
      const F d = L::Windowed(second + 2 * (p + quarter), window + 2 * (p + 3 * quarter));
      if (storeBack != nullptr) {
        std::memcpy(storeBack + 2 * p, &a, sizeof a);
        std::memcpy(storeBack + 2 * (p + quarter), &b, sizeof b);
        std::memcpy(storeBack + 2 * (p + 2 * quarter), &c, sizeof c);
        std::memcpy(storeBack + 2 * (p + 3 * quarter), &d, sizeof d);
      }
      const F w[6] = {L::Load(tw), L::Load(tw + 2 * V), L::Load(tw + 4 * V),
                      L::Load(tw + 6 * V), L::Load(tw + 8 * V), L::Load(tw + 10 * V)};
      const Quad q = Twiddled(a, b, c, d, w);
      L::Interleave4(q.y0, q.y1, q.y2, q.y3, y + 8 * p);
    }
    return tw;
  }

  // A stage of sub-sequence length n > 4 at stride s >= V: lanes run over q,
  // the twiddles of group p are shared by all of them.
  static const float* Stage(uint32_t m, uint32_t n, uint32_t s, const float* tw, const float* x, float* y) {
    const uint32_t quarter = m / 4;  // s n / 4
    for (uint32_t p = 0; p < n / 4; ++p, tw += 6) {
      const F w[6] = {L::Splat(tw[0]), L::Pattern(-tw[1], tw[1]), L::Splat(tw[2]),
                      L::Pattern(-tw[3], tw[3]), L::Splat(tw[4]), L::Pattern(-tw[5], tw[5])};
      const float* xp = x + 2 * s * p;
      float* yp = y + 8 * s * p;
      for (uint32_t q = 0; q < s; q += V) {
        const Quad o = Twiddled(L::Load(xp + 2 * q), L::Load(xp + 2 * (q + quarter)),
                                L::Load(xp + 2 * (q + 2 * quarter)), L::Load(xp + 2 * (q + 3 * quarter)), w);
        L::Store(yp + 2 * q, o.y0);
        L::Store(yp + 2 * (q + s), o.y1);
        L::Store(yp + 2 * (q + 2 * s), o.y2);
        L::Store(yp + 2 * (q + 3 * s), o.y3);
      }
    }
    return tw;
  }

  // Last stage, n = 4 at s = M / 4: one group, all twiddles 1.
  static void LastRadix4(uint32_t m, const float* x, float* y) {
    const uint32_t s = m / 4;
    for (uint32_t q = 0; q < s; q += V) {
      const Quad o = Butterfly(L::Load(x + 2 * q), L::Load(x + 2 * (q + s)), L::Load(x + 2 * (q + 2 * s)),
                               L::Load(x + 2 * (q + 3 * s)));
      L::Store(y + 2 * q, o.y0);
      L::Store(y + 2 * (q + s), o.y1);
      L::Store(y + 2 * (q + 2 * s), o.y2);
      L::Store(y + 2 * (q + 3 * s), o.y3);
    }
  }

  // Last stage, n = 2 at s = M / 2.
  static void LastRadix2(uint32_t m, const float* x, float* y) {
    const uint32_t s = m / 2;
    for (uint32_t q = 0; q < s; q += V) {
      const F a = L::Load(x + 2 * q);
      const F b = L::Load(x + 2 * (q + s));
      L::Store(y + 2 * q, a + b);
      L::Store(y + 2 * (q + s), a - b);
    }
  }

  // Z in out[0 .. M) becomes the N bins in out[0 .. N).
  static void Split(uint32_t m, const float* tw, float* out) {
    float* hi = out + 2 * m;
    const float z0re = out[0];
    const float z0im = out[1];
    const F half = L::Splat(0.5f);
    // Lanes k = k0 + 1 .. k0 + V and their mirrors M - k, stored from r up.
    // The last group meets its mirror at k = M / 2, which both write alike.
    for (uint32_t k0 = 0; k0 < m / 2; k0 += V, tw += 4 * V) {
      const uint32_t k = k0 + 1;
      const uint32_t r = m - k0 - V;
      const F zk = L::Load(out + 2 * k);
      const F czr = Conj(L::Reverse(L::Load(out + 2 * r)));
      const F a = (zk + czr) * half;
      const F t = Mul(zk - czr, L::Load(tw), L::Load(tw + 2 * V));
      const F lower = a + t;  // X[k]
      const F upper = a - t;  // X[M + k]
      L::Store(out + 2 * k, lower);
      L::Store(hi + 2 * k, upper);
      L::Store(out + 2 * r, L::Reverse(Conj(upper)));
      L::Store(hi + 2 * r, L::Reverse(Conj(lower)));
    }
    out[0] = z0re + z0im;  // X[0] and X[M] are real
    out[1] = 0.0f;
    hi[0] = z0re - z0im;
    hi[1] = 0.0f;
  }

  static void Transform(uint32_t m, const float* table, const float* window, const int32_t* first,
                        const int32_t* second, int32_t* storeBack, QelComplex* output) {
    // The output area holds N complex values: its halves a and b are the two
    // buffers of the stages, and the last stage must land in a.
    float* a = &output[0].re;
    float* b = a + 2 * m;
    uint32_t log2m = 0;
    while ((1u << log2m) < m) ++log2m;
    const uint32_t stageCount = log2m / 2 + log2m % 2;
    float* src = stageCount % 2 ? a : b;
    float* dst = src == a ? b : a;

    const float* tw = FirstStage(m, table, window, first, second, storeBack, src);
    uint32_t n = m / 4;
    uint32_t s = 4;
    for (; n > 4; n /= 4, s *= 4) {
      tw = Stage(m, n, s, tw, src, dst);
      float* done = dst;
      dst = src;
      src = done;
    }
    if (n == 4) {
      LastRadix4(m, src, dst);
    } else {
      LastRadix2(m, src, dst);
    }
    Split(m, tw, a);
  }

  static void Execute(uint32_t m, const float* table, const float* window, int32_t* samples, QelComplex* output) {
    Transform(m, table, window, samples, samples + m, samples, output);
  }

  static void ExecuteHalves(uint32_t m, const float* table, const float* window, const int32_t* first,
                            const int32_t* second, QelComplex* output) {
    Transform(m, table, window, first, second, nullptr, output);
  }

  static constexpr QelFftKernel kKernel = {&TableFloats, &LayOut, &Execute, &ExecuteHalves};
};
