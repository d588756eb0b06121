// QelCircular: a fixed-capacity ring of bytes guarded by one mutex.
//
// A writer never waits and never fails for lack of room: a write that does not
// fit overwrites the oldest bytes. Readers take bytes in whole granules or
// look at them without taking them. No operation waits for data or room;
// callers poll.
//
// Storage is zero-filled and allocated once. Rings of 1 MiB and more (the
// data channels use 0x1800000 bytes) are mapped anonymously, so that pages
// never written cost no memory. A ring whose storage cannot be allocated
// writes an Error entry and then behaves as a ring of capacity 0: it stores
// and returns nothing.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "common/runtime/qel_error_codes.h"

// A null source or destination.
inline constexpr QelErrorCode QEL_ERR_CIRCULAR_NULL_POINTER = 0x23271010;

class QelCircular {
 public:
  explicit QelCircular(int64_t capacity);
  ~QelCircular();
  QelCircular(const QelCircular&) = delete;
  QelCircular& operator=(const QelCircular&) = delete;

  // 0 when the storage could not be allocated.
  int64_t Capacity() const;
  int64_t BytesStored() const;
  int64_t BytesFree() const;
  bool HasCapacity(int64_t n) const;
  bool IsEmpty() const;
  bool IsFull() const;
  // stored / capacity x 100 in single precision, truncated.
  int PctFull() const;
  void Reset();
  // Maps the whole storage in now (mapped storage only; contents and
  // indexes unchanged, safe while others read and write). The storage is
  // taken from the system page by page as it is first written; a channel
  // does this when its peer connects, so that the first acquisition does
  // not pay those page faults on its data path.
  // Answers whether the storage is now mapped in.
  bool Prefault();

  // Stores n bytes; n >= free bytes overwrites the oldest and leaves the ring
  // full. A write longer than the capacity keeps its last capacity bytes.
  // Returns the number of this write's bytes now held (n, or the capacity
  // for a longer write; 0 for n < 1). Null data throws 0x23271010.
  int64_t Write(const void* data, int64_t n);

  // Takes up to min(dstLen, maxLen) bytes rounded down to a multiple of the
  // granule (granule < 1 counts as 1); fewer, and then not necessarily whole
  // granules, when less is stored. A granule above maxLen takes nothing.
  int64_t Read(void* dst, int64_t dstLen, int64_t maxLen, int64_t granule);
  int64_t Read(void* dst, int64_t n) { return Read(dst, n, n, 1); }
  int64_t Read(void* dst, int64_t dstLen, int64_t maxLen) { return Read(dst, dstLen, maxLen, 1); }

  // Copies up to n bytes from the oldest without taking them.
  int64_t Peek(void* dst, int64_t n);

  // Copies up to min(dstLen, maxLen) stored bytes starting at a storage
  // position that holds a stored byte, without taking them. The copy ends at
  // the newest byte. An invalid position, dstLen <= 0 or maxLen <= 0 copy
  // nothing. Null dst throws 0x23271010.
  int64_t ReadAt(int64_t position, void* dst, int64_t dstLen, int64_t maxLen);

  // Writes the storage as it lies, a 20-byte separator (16 bytes 0xFF, 4
  // bytes 0) and the read and write indexes to the file of a Windows path
  // (mapped to this system's file tree); the indexes also go to the log.
  void Dump(const std::string& path);

 private:
  int64_t StoredLocked() const;
  int64_t ReadAtLocked(int64_t position, uint8_t* dst, int64_t dstLen, int64_t maxLen) const;

  uint8_t* mData = nullptr;
  int64_t mCapacity = 0;
  bool mMapped = false;  // storage from mmap rather than calloc
  mutable std::mutex mMutex;
  int64_t mWrite = 0;  // where the next byte goes
  int64_t mRead = 0;   // the oldest stored byte
  bool mEmpty = true;  // tells empty from full when the indexes are equal
};
