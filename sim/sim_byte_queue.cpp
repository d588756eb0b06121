/*
 * Keeps the bytes in a ring described by mHead, the oldest byte, and mSize, the fill; the back is
 * worked out from the two. Push copies in at most two pieces around the end of the storage. Pop
 * and MoveFrom take one unbroken run at a time, using FrontRun for its length and Drop to release
 * it.
 */
#include "sim/sim_byte_queue.h"

#include <algorithm>
#include <cstring>

QelSimByteQueue::QelSimByteQueue(size_t capacity) : mData(capacity) {}

bool QelSimByteQueue::Push(const uint8_t* data, size_t n) {
  if (n > Free()) return false;
  const size_t capacity = mData.size();
  size_t tail = mHead + mSize;
  // With capacity 8, head 6 and size 4 the back is 10 - 8 = 2.
  if (tail >= capacity) tail -= capacity;
  const size_t first = std::min(n, capacity - tail);
  if (first > 0) std::memcpy(mData.data() + tail, data, first);
  if (n > first) std::memcpy(mData.data(), data + first, n - first);
  mSize += n;
  return true;
}

size_t QelSimByteQueue::FrontRun() const { return std::min(mSize, mData.size() - mHead); }

void QelSimByteQueue::Drop(size_t n) {
  // The caller keeps n within mSize, so one subtraction is enough to wrap.
  mHead += n;
  if (mHead >= mData.size()) mHead -= mData.size();
  mSize -= n;
  if (mSize == 0) mHead = 0;
}

size_t QelSimByteQueue::Pop(uint8_t* out, size_t n) {
  n = std::min(n, mSize);
  size_t done = 0;
  while (done < n) {
    const size_t run = std::min(n - done, FrontRun());
    std::memcpy(out + done, mData.data() + mHead, run);
    Drop(run);
    done += run;
  }
  return n;
}

bool QelSimByteQueue::MoveFrom(QelSimByteQueue& source, size_t n) {
  // Both limits are checked before any byte moves, so the Push calls below cannot fail halfway.
  if (n > source.Size() || n > Free()) return false;
  while (n > 0) {
    const size_t run = std::min(n, source.FrontRun());
    Push(source.mData.data() + source.mHead, run);
    source.Drop(run);
    n -= run;
  }
  return true;
}

void QelSimByteQueue::Clear() {
  mHead = 0;
  mSize = 0;
}
