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
    for (uint32_t m = 0; m < microphones; ++m) mNoiseState[m] = 0x9E3779B9u ^ ((m + 1) * 0x85EBCA6Bu);
  }
}

void QelSimPattern::Fill(uint64_t frame, int32_t* out) { FillRange(frame, 0, size_t{mMicrophones} * mBlockSize, out); }

void QelSimPattern::FillRange(uint64_t frame, uint64_t first, size_t count, int32_t* out) {
  if (mKind == QelSimPatternKind::Sine) {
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
    const auto m = static_cast<uint32_t>(first / mBlockSize);
    const auto i0 = static_cast<uint32_t>(first % mBlockSize);
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(count, mBlockSize - i0));
    if (mKind == QelSimPatternKind::Ramp) {
      // Multiply-free: the high bits are fixed for the row.
      const int32_t base = frameBits | QelSimRampSample(0, m, 0);
      for (uint32_t i = 0; i < n; ++i) out[i] = base | static_cast<int32_t>((i0 + i) & 0x7FF);
    } else {
      uint32_t x = mNoiseState[m];
      for (uint32_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // 24-bit signed noise.
        out[i] = static_cast<int32_t>(x) >> 8;
      }
      mNoiseState[m] = x;
    }
    out += n;
    first += n;
    count -= n;
  }
}
