// The device FIFO of a simulated device, kept as the frames it holds rather
// than as their bytes: each acquired frame that fits is held as its number
// and the calibration it was acquired with, and its samples are made from
// the pattern only as they leave the FIFO. Sizes count bytes, as a byte
// FIFO of the same capacity would hold them, so fill levels, overflow and
// status words are the same; leaving as made, the samples need no copy into
// the FIFO and none out of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "sim/sim_pattern.h"

class QelSimFrameFifo {
 public:
  // Per microphone: sample x gain / 65536. Shared by the frames acquired
  // with the same gains.
  using Gains = std::shared_ptr<const std::vector<int64_t>>;

  explicit QelSimFrameFifo(size_t capacity) : mCapacity(capacity) {}

  size_t Capacity() const { return mCapacity; }
  size_t Size() const { return mSize; }
  size_t Free() const { return mCapacity - mSize; }
  bool Empty() const { return mSize == 0; }
  void Clear();

  // Appends acquired frame k of frameBytes (whole samples of `microphones`
  // rows; the caller checks Free() first). Null gains: uncalibrated.
  void Push(uint64_t frame, uint64_t frameBytes, uint32_t microphones, Gains gains);
  // Takes `samples` samples (at most Size() / 4) from the front, made by the
  // pattern, which must be the one the frames were acquired with.
  void Pop(int32_t* out, size_t samples, QelSimPattern& pattern);

 private:
  struct Frame {
    uint64_t number;
    uint64_t samples;
    uint32_t rowSamples;  // samples per microphone
    Gains gains;
  };

  const size_t mCapacity;
  size_t mSize = 0;
  std::deque<Frame> mFrames;
  uint64_t mFrontTaken = 0;  // samples of the front frame already taken
};
