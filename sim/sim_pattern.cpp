#include "sim/sim_pattern.h"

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

void QelSimPattern::Fill(uint64_t frame, int32_t* out) {
  const size_t samples = size_t{mMicrophones} * mBlockSize;
  switch (mKind) {
    case QelSimPatternKind::Ramp: {
      // One multiply-free loop per microphone: the high bits are fixed.
      const int32_t frameBits = QelSimRampSample(frame, 0, 0);
      for (uint32_t m = 0; m < mMicrophones; ++m) {
        const int32_t base = frameBits | QelSimRampSample(0, m, 0);
        int32_t* row = out + size_t{m} * mBlockSize;
        for (uint32_t i = 0; i < mBlockSize; ++i) row[i] = base | static_cast<int32_t>(i & 0x7FF);
      }
      break;
    }
    case QelSimPatternKind::Sine:
      std::memcpy(out, mSine.data(), samples * sizeof(int32_t));
      break;
    case QelSimPatternKind::Noise:
      for (uint32_t m = 0; m < mMicrophones; ++m) {
        uint32_t x = mNoiseState[m];
        int32_t* row = out + size_t{m} * mBlockSize;
        for (uint32_t i = 0; i < mBlockSize; ++i) {
          x ^= x << 13;
          x ^= x >> 17;
          x ^= x << 5;
          // 24-bit signed noise.
          row[i] = static_cast<int32_t>(x) >> 8;
        }
        mNoiseState[m] = x;
      }
      break;
    case QelSimPatternKind::Zero:
      std::memset(out, 0, samples * sizeof(int32_t));
      break;
  }
}
