// The sample patterns a simulated device acquires: ramp (default), sine,
// noise and zero. Frames are built microphone-major: all block-size samples
// of microphone 0, then microphone 1, and so on.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// The numbers are the values of the device's debug register (79) that choose
// a pattern at the next start; any other value keeps the configured one.
enum class QelSimPatternKind : uint32_t { Ramp = 1, Sine = 2, Noise = 3, Zero = 4 };

// Parses "ramp", "sine", "noise" or "zero".
bool QelSimPatternFromName(std::string_view name, QelSimPatternKind* kind);

// Ramp sample i of microphone m in acquired frame k (counted from 0 at each
// start, skipped and dropped frames included):
// (k & 0x7FF) << 20 | (m & 0x1FF) << 11 | (i & 0x7FF).
// Every value is positive, and the frame index and microphone can be read
// back from any sample, so a host sees exactly which frames it got.
constexpr int32_t QelSimRampSample(uint64_t frame, uint32_t mic, uint32_t index) {
  return static_cast<int32_t>((static_cast<uint32_t>(frame & 0x7FF) << 20) | ((mic & 0x1FF) << 11) | (index & 0x7FF));
}

// Sine: microphone m carries round(A sin(2 pi b i / B + m pi / 8)) with
// amplitude A = 2^20 and a whole number b of periods per block of B samples
// (bin-centred, so each block holds the same samples and an FFT of a block
// shows one line at bin b). b = 8 + m, wrapped into 1 .. B/2 - 1.
inline constexpr int32_t QEL_SIM_SINE_AMPLITUDE = 1 << 20;
inline constexpr uint32_t QEL_SIM_SINE_FIRST_BIN = 8;
uint32_t QelSimSineBin(uint32_t mic, uint32_t blockSize);

class QelSimPattern {
 public:
  // Prepares the pattern for frames of this shape (tables for the sine, a
  // fresh generator per microphone for the noise).
  void Start(QelSimPatternKind kind, uint32_t microphones, uint32_t blockSize);
  QelSimPatternKind Kind() const { return mKind; }
  // Writes frame k: microphones x block size samples.
  void Fill(uint64_t frame, int32_t* out);
  // Writes count samples of frame k from sample `first` on (microphone-major
  // positions within the frame, first + count at most the frame's samples).
  // The noise goes on from where the last range left each microphone, so
  // ranges must come in stream order: frame by frame, each from where the
  // previous one ended (Fill counts as the whole frame).
  void FillRange(uint64_t frame, uint64_t first, size_t count, int32_t* out);

 private:
  QelSimPatternKind mKind = QelSimPatternKind::Ramp;
  uint32_t mMicrophones = 0;
  uint32_t mBlockSize = 0;
  std::vector<int32_t> mSine;        // one block of every microphone
  std::vector<uint32_t> mNoiseState;  // xorshift32 state per microphone
};
