/*
 * Resize fixes the slot layout and empties the buffer, and Add then gathers bytes behind the frame
 * slots and copies each completed frame in among them.
 */
#include "service/device/frame_buffer.h"

#include <cstring>
#include <new>

bool QelFrameBuffer::SizeFits(uint64_t frames, uint64_t frameBytes) {
  if (frameBytes == 0) return true;
  // (frames + 1) x frameBytes <= kMaxBytes without forming the product.
  return frames + 1 <= kMaxBytes / frameBytes;
}

void QelFrameBuffer::Resize(uint32_t frames, uint64_t frameBytes) {
  if (!SizeFits(frames, frameBytes)) QelThrow(QEL_ERR_PARAM_OUT_OF_RANGE);
  const uint64_t bytes = (uint64_t{frames} + 1) * frameBytes;
  std::unique_ptr<uint8_t[]> data;
  if (bytes != 0) {
    data.reset(new (std::nothrow) uint8_t[bytes]());
    if (!data) QelThrow(QEL_ERR_PARAM_OUT_OF_RANGE);
  }
  // Members change only from here on, once nothing can throw any more.
  mData = std::move(data);
  mFrames = frames;
  mFrameBytes = frameBytes;
  mStored = 0;
  mStaging = 0;
}

void QelFrameBuffer::Add(const uint8_t* data, uint64_t n) {
  if (!Active()) return;
  uint8_t* staging = mData.get() + uint64_t{mFrames} * mFrameBytes;
  QelAssembleFrames(staging, mFrameBytes, mStaging, data, n, [&] {
    if (mStored < mFrames) {
      std::memcpy(mData.get() + uint64_t{mStored} * mFrameBytes, staging, mFrameBytes);
      ++mStored;
    } else {
      // Drop the oldest: every slot moves one frame towards the start.
      std::memmove(mData.get(), mData.get() + mFrameBytes, (uint64_t{mFrames} - 1) * mFrameBytes);
      // With 3 frames of 10 bytes, bytes 10..29 have moved to 0..19 and the newest lands at 20;
      // mStored stays 3.
      std::memcpy(mData.get() + (uint64_t{mFrames} - 1) * mFrameBytes, staging, mFrameBytes);
    }
    // Left at mFrameBytes, the next piece would be 0 bytes and the assembling loop would never
    // end.
    mStaging = 0;
    return true;
  });
}

void QelFrameBuffer::Clear() {
  mStored = 0;
  mStaging = 0;
}
