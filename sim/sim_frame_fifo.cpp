/*
 * Queues short descriptions of frames and makes their samples on the way out, first from the
 * pattern, then scaled by the frame's gains. mSize rises and falls by four bytes per sample, in
 * step with what the queued frames still owe.
 */
#include "sim/sim_frame_fifo.h"

#include <algorithm>

namespace {

constexpr int64_t kUnitGain = 1 << 16;

}  // namespace

void QelSimFrameFifo::Clear() {
  mFrames.clear();
  mFrontTaken = 0;
  mSize = 0;
}

void QelSimFrameFifo::Push(uint64_t frame, uint64_t frameBytes, uint32_t microphones, Gains gains) {
  const uint64_t samples = frameBytes / 4;
  // Refusing empty frames keeps the division below valid and leaves no queued frame without
  // samples to take.
  if (samples == 0 || microphones == 0) return;
  mFrames.push_back({frame, samples, static_cast<uint32_t>(samples / microphones), std::move(gains)});
  mSize += samples * 4;
}

void QelSimFrameFifo::Pop(int32_t* out, size_t samples, QelSimPattern& pattern) {
  while (samples > 0 && !mFrames.empty()) {
    const Frame& front = mFrames.front();
    const size_t n = static_cast<size_t>(std::min<uint64_t>(samples, front.samples - mFrontTaken));
    pattern.FillRange(front.number, mFrontTaken, n, out);
    if (front.gains) {
      const std::vector<int64_t>& gains = *front.gains;
      for (size_t done = 0; done < n;) {
        const uint64_t at = mFrontTaken + done;
        const auto m = static_cast<size_t>(at / front.rowSamples);
        // A run stops where the microphone changes: with 256 samples per row, position 300 leaves
        // at most 212.
        const size_t run = static_cast<size_t>(std::min<uint64_t>(n - done, front.rowSamples - at % front.rowSamples));
        const int64_t gain = gains[m];
        if (gain != kUnitGain) {
          // The product needs 64 bits; gain 32768 halves a sample.
          for (size_t i = done; i < done + run; ++i) out[i] = static_cast<int32_t>((int64_t{out[i]} * gain) >> 16);
        }
        done += run;
      }
    }
    out += n;
    samples -= n;
    mSize -= n * 4;
    mFrontTaken += n;
    if (mFrontTaken == front.samples) {
      mFrames.pop_front();
      mFrontTaken = 0;
    }
  }
}
