/*
 * Makes the samples of a simulated acquisition. Start fixes the frame shape and prepares what the
 * chosen kind needs; FillRange then writes any stretch of a frame, and Fill is the same for a
 * whole one. Ramp samples are computed from their position and sine samples copied from a table,
 * while noise depends on state that each range moves on.
 */
#include "sim/sim_pattern.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "sim/sim_name_table.h"

bool QelSimPatternFromName(std::string_view name, QelSimPatternKind* kind) {
  static constexpr QelSimNamed<QelSimPatternKind> kNames[] = {{"ramp", QelSimPatternKind::Ramp},
                                                              {"sine", QelSimPatternKind::Sine},
                                                              {"noise", QelSimPatternKind::Noise},
                                                              {"zero", QelSimPatternKind::Zero}};
  return QelSimLookupName(kNames, name, kind);
}

uint32_t QelSimSineBin(uint32_t mic, uint32_t blockSize) {
  // With blocks of 256 the highest bin is 127: microphone 0 gets bin 8, microphone 119 gets 127
  // and microphone 120 wraps to 1. Blocks shorter than 4 samples fall back to bin 1.
  const uint32_t highest = blockSize / 2 > 1 ? blockSize / 2 - 1 : 1;
  return 1 + (QEL_SIM_SINE_FIRST_BIN - 1 + mic) % highest;
}

void QelSimPattern::Start(QelSimPatternKind kind, uint32_t microphones, uint32_t blockSize) {
  mKind = kind;
  mMicrophones = microphones;
  mBlockSize = blockSize;
  mSine.clear();
  mNoiseState.clear();
  if (kind == QelSimPatternKind::Sine) {
    mSine.resize(size_t{microphones} * blockSize);
    for (uint32_t m = 0; m < microphones; ++m) {
      const double step = 2.0 * std::numbers::pi * QelSimSineBin(m, blockSize) / blockSize;
      const double phase = m * std::numbers::pi / 8.0;
      for (uint32_t i = 0; i < blockSize; ++i)
        mSine[size_t{m} * blockSize + i] =
            static_cast<int32_t>(std::lround(QEL_SIM_SINE_AMPLITUDE * std::sin(step * i + phase)));
    }
  } else if (kind == QelSimPatternKind::Noise) {
    mNoiseState.resize(microphones);
    // The odd multiplier gives every microphone a different seed. The seeds are fixed, so the same
    // noise returns after each Start.
    for (uint32_t m = 0; m < microphones; ++m) mNoiseState[m] = 0x9E3779B9u ^ ((m + 1) * 0x85EBCA6Bu);
  }
}

namespace {

// n consecutive values from `first` on, four at a time.
void RampRow(int32_t first, uint32_t n, int32_t* out) {
  using Int4 = int32_t __attribute__((vector_size(16)));
  Int4 v = {first, first + 1, first + 2, first + 3};
  const Int4 step = {4, 4, 4, 4};
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4, v += step) std::memcpy(out + i, &v, sizeof v);
  for (; i < n; ++i) out[i] = first + static_cast<int32_t>(i);
}

}  // namespace

void QelSimPattern::Fill(uint64_t frame, int32_t* out) { FillRange(frame, 0, size_t{mMicrophones} * mBlockSize, out); }

void QelSimPattern::FillRange(uint64_t frame, uint64_t first, size_t count, int32_t* out) {
  if (mKind == QelSimPatternKind::Sine) {
    // The frame number plays no part, since whole periods per block make all frames alike.
    std::memcpy(out, mSine.data() + first, count * sizeof(int32_t));
    return;
  }
  if (mKind == QelSimPatternKind::Zero) {
    std::memset(out, 0, count * sizeof(int32_t));
    return;
  }
  // Row by row: a piece of one microphone's block at a time.
  const int32_t frameBits = QelSimRampSample(frame, 0, 0);
  while (count > 0) {
    // With blocks of 256, position 300 is sample 44 of microphone 1, and this pass writes at most
    // 212 samples.
    const auto m = static_cast<uint32_t>(first / mBlockSize);
    const auto i0 = static_cast<uint32_t>(first % mBlockSize);
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(count, mBlockSize - i0));
    if (mKind == QelSimPatternKind::Ramp) {
      // The high bits are fixed for the row; in blocks of at most 2048
      // samples the low bits count up from i0 without wrapping.
      const int32_t base = frameBits | QelSimRampSample(0, m, 0);
      if (mBlockSize <= 0x800) {
        RampRow(base | static_cast<int32_t>(i0), n, out);
      } else {
        // Longer blocks repeat the low 11 bits, so sample 2048 reads as index 0 again.
        for (uint32_t i = 0; i < n; ++i) out[i] = base | static_cast<int32_t>((i0 + i) & 0x7FF);
      }
    } else {
      uint32_t x = mNoiseState[m];
      for (uint32_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // 24-bit signed noise.
        out[i] = static_cast<int32_t>(x) >> 8;
      }
      // Saved so that the microphone's next range continues the sequence where this one stopped.
      mNoiseState[m] = x;
    }
    out += n;
    first += n;
    count -= n;
  }
}
