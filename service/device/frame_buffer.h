// QelFrameBuffer: the last N whole frames of one data type (1 TD, 2 FD),
// kept for a client that asks for them instead of reading the stream.
//
// One allocation of (N + 1) x frame bytes, zeroed when (re)made: N frame
// slots, oldest first, followed by a staging slot that collects the bytes of
// the frame in progress. Adding never blocks: when N frames are stored, the
// oldest is dropped to make room for the newest.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "common/runtime/qel_error_codes.h"

// Assembles frames of frameBytes in `frame` from data that does not follow
// frame boundaries: each piece is what is missing to a whole frame, taken
// where the previous piece ended. At each whole frame, onFrame runs; it
// restarts `fill`, may point `frame` elsewhere for the next frame, and
// answers whether to go on with the rest of the data.
template <typename OnFrame>
void QelAssembleFrames(uint8_t*& frame, uint64_t frameBytes, uint64_t& fill, const uint8_t* data, uint64_t n,
                       OnFrame&& onFrame) {
  while (n > 0) {
    const uint64_t piece = std::min(n, frameBytes - fill);
    std::memcpy(frame + fill, data, piece);
    fill += piece;
    data += piece;
    n -= piece;
    if (fill < frameBytes || !onFrame()) return;
  }
}

class QelFrameBuffer {
 public:
  // Largest allocation accepted for one buffer (slots and staging slot).
  static constexpr uint64_t kMaxBytes = uint64_t{1} << 30;

  QelFrameBuffer() = default;
  QelFrameBuffer(const QelFrameBuffer&) = delete;
  QelFrameBuffer& operator=(const QelFrameBuffer&) = delete;

  // True when (frames + 1) x frameBytes can be held: computed in 64 bits,
  // so that no product wraps, and at most kMaxBytes.
  static bool SizeFits(uint64_t frames, uint64_t frameBytes);

  // Remakes the buffer empty and zeroed with the new size. A size that
  // SizeFits refuses, or whose allocation fails, throws 0x23200207 and
  // leaves the buffer as it was.
  void Resize(uint32_t frames, uint64_t frameBytes);
  void SetFrameBytes(uint64_t frameBytes) { Resize(mFrames, frameBytes); }
  void SetFrames(uint32_t frames) { Resize(frames, mFrameBytes); }

  // Copies the data into the staging slot; each whole frame there is stored
  // as the newest. Nothing when the buffer is not active.
  void Add(const uint8_t* data, uint64_t n);
  // No frames stored and the staging slot empty.
  void Clear();
  // The stored count restarts at 0; the frame in progress is kept.
  void Release() { mStored = 0; }

  bool Active() const { return mFrames != 0 && mFrameBytes != 0; }
  bool Full() const { return Active() && mStored >= mFrames; }
  uint32_t Frames() const { return mFrames; }
  uint32_t Stored() const { return mStored; }
  uint64_t FrameBytes() const { return mFrameBytes; }
  uint64_t StagingFill() const { return mStaging; }
  // The stored frames, oldest first, Stored() x FrameBytes() bytes.
  const uint8_t* Data() const { return mData.get(); }

 private:
  uint32_t mFrames = 0;
  uint64_t mFrameBytes = 0;
  uint32_t mStored = 0;
  uint64_t mStaging = 0;  // bytes of the frame in progress
  std::unique_ptr<uint8_t[]> mData;
};
