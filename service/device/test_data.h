// QelTestData: the synthetic test signal that replaces the device's samples
// when a frequency and an amplitude are set (registers 232 and 233).
//
// Each microphone carries a square wave: zero for its first half period,
// then the amplitude, then -0.95 x the amplitude, alternating every half
// period. Microphone i starts 2 x i samples into its first half period, so
// the channels are told apart by their phase. Samples are written in the
// frame's microphone-major order: a block of one microphone, then the next.
#pragma once

#include <cstdint>
#include <vector>

class QelConfigRegisters;

class QelTestData {
 public:
  explicit QelTestData(const QelConfigRegisters& registers) : mRegisters(registers) {}

  // Stores both values; the unset register value counts as 0. A new
  // amplitude shows at the next half-period change, a new frequency at the
  // next Init.
  void SetSignal(uint32_t frequency, uint32_t amplitude);
  // Both stored values non-zero.
  bool On() const { return mFrequency != 0 && mAmplitude != 0; }

  // Takes block size, microphone count and sample rate from the registers
  // and builds the per-microphone states; stays inactive when any of them,
  // the frequency or the amplitude is 0.
  void Init();
  bool Active() const { return mActive; }
  uint32_t HalfPeriod() const { return mHalfPeriod; }

  // Overwrites n samples with the signal; nothing while inactive.
  void Fill(int32_t* samples, uint64_t n);

 private:
  struct State {
    uint32_t phase = 0;   // samples into the current half period
    uint32_t sample = 0;  // samples into the current block
    int32_t value = 0;
  };

  const QelConfigRegisters& mRegisters;
  bool mActive = false;
  uint32_t mFrequency = 0;
  uint32_t mAmplitude = 0;
  uint32_t mHalfPeriod = 0;
  uint32_t mBlockSize = 0;
  uint32_t mMic = 0;  // the microphone whose block is being written
  std::vector<State> mStates;
};
