#include "service/device/test_data.h"

#include <algorithm>

#include "common/config/config_registers.h"
#include "common/config/register_map.h"

namespace {

uint32_t SetOrZero(uint32_t value) { return value == QEL_REG_UNSET ? 0 : value; }

}  // namespace

void QelTestData::SetSignal(uint32_t frequency, uint32_t amplitude) {
  mFrequency = SetOrZero(frequency);
  mAmplitude = SetOrZero(amplitude);
}

void QelTestData::Init() {
  mActive = false;
  mStates.clear();
  mBlockSize = mRegisters.RegisterGet(QEL_REG_BLOCKSIZE);
  const uint32_t mics = mRegisters.RegisterGet(QEL_REG_NUM_MICS);
  const uint32_t rate = mRegisters.RegisterGet(QEL_REG_SAMPLE_RATE);
  if (mBlockSize == 0 || mics == 0 || rate == 0 || !On()) return;
  // Every state is touched once per frame; a microphone count the device
  // cannot have is no reason to allocate gigabytes.
  if (mics > 0x10000 || mBlockSize < 2) return;
  mStates.assign(mics, State{});
  for (uint32_t i = 0; i < mics; ++i) {
    mStates[i].phase = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{2} * i, mBlockSize - 2));
  }
  mHalfPeriod = (rate / mFrequency) >> 1;
  mMic = 0;
  mActive = true;
}

void QelTestData::Fill(int32_t* samples, uint64_t n) {
  if (!mActive) return;
  const auto amplitude = static_cast<int32_t>(mAmplitude);
  for (uint64_t k = 0; k < n; ++k) {
    State& s = mStates[mMic];
    samples[k] = s.value;
    ++s.phase;
    ++s.sample;
    // At or past the half period: a microphone that starts beyond it (2 x i
    // above the half period) toggles at its first sample instead of never.
    // A half period of 0 (a frequency above half the sample rate) is reached
    // only when the counter wraps: the signal stays 0, rather than
    // toggling at every sample.
    if (s.phase >= mHalfPeriod && (mHalfPeriod != 0 || s.phase == 0)) {
      s.value = s.value <= 0 ? amplitude
                             : static_cast<int32_t>(-static_cast<double>(static_cast<float>(amplitude)) * 0.95);
      s.phase = 0;
    }
    if (s.sample >= mBlockSize) {
      s.sample = 0;
      mMic = mMic + 1 < mStates.size() ? mMic + 1 : 0;
    }
  }
}
