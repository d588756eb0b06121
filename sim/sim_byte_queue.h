// A bounded first-in first-out byte queue on one ring allocation: the device
// FIFO of a simulated device and its bridge's host receive queue. Appends
// never grow it; a caller checks Free() first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class QelSimByteQueue {
 public:
  explicit QelSimByteQueue(size_t capacity);

  size_t Capacity() const { return mData.size(); }
  size_t Size() const { return mSize; }
  size_t Free() const { return mData.size() - mSize; }
  bool Empty() const { return mSize == 0; }

  // Appends all n bytes, or nothing (false) when they do not fit.
  bool Push(const uint8_t* data, size_t n);
  // Takes up to n bytes from the front; answers how many.
  size_t Pop(uint8_t* out, size_t n);
  // Moves n bytes from the front of another queue to the back of this one;
  // nothing (false) when the source holds fewer or they do not fit.
  bool MoveFrom(QelSimByteQueue& source, size_t n);
  void Clear();

 private:
  // The front bytes that lie in one piece.
  size_t FrontRun() const;
  void Drop(size_t n);

  std::vector<uint8_t> mData;
  size_t mHead = 0;
  size_t mSize = 0;
};
