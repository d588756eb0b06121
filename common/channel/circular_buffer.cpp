/*
 * Two indexes run round one block of storage and wrap at the capacity, and a flag settles the case
 * where they meet. Writing moves the write index and, once the free room is used up, drags the
 * read index along with it. Taking and peeking share one bounded copy routine, and only taking
 * then advances the read index. The helpers ending in Locked rely on their caller to hold the
 * mutex, which is not recursive, so code that holds it must not call the public methods. Storage
 * and capacity are settled in the constructor and stay fixed until destruction.
 */
#include "common/channel/circular_buffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/runtime/log.h"
#include "platform/paths/qel_paths.h"

namespace {

// From this size on the storage is mapped: anonymous pages are zero and are
// only backed by memory once written. Smaller rings come from the heap.
constexpr int64_t kMapThreshold = int64_t{1} << 20;

constexpr int kDumpSeparatorBytes = 20;
constexpr int kDumpSeparatorFill = 16;  // leading 0xFF bytes of the separator
// A dump holds raw device input: for the owner alone.
constexpr int kDumpFileMode = 0600;

// write(2) until everything went or the file refuses more; returns the count.
int64_t WriteAll(int fd, const uint8_t* data, int64_t n) {
  int64_t done = 0;
  while (done < n) {
    const ssize_t r = ::write(fd, data + done, static_cast<size_t>(n - done));
    // A signal can interrupt the call before it writes a byte; that is no failure, so the same
    // range is tried again.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += r;
  }
  return done;
}

}  // namespace

// Every failure path leaves the storage null and the capacity 0, and the other methods test for or
// tolerate that state. A requested capacity of 0 ends the same way, but without an Error entry.
QelCircular::QelCircular(int64_t capacity) {
  void* storage = nullptr;
  int err = 0;
  if (capacity < 0) {
    err = EINVAL;
  } else if (capacity >= kMapThreshold) {
    storage = ::mmap(nullptr, static_cast<size_t>(capacity), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                     -1, 0);
    if (storage == MAP_FAILED) {
      storage = nullptr;
      err = errno;
    }
    mMapped = storage != nullptr;
  } else if (capacity > 0) {
    storage = std::calloc(static_cast<size_t>(capacity), 1);
    if (storage == nullptr) err = errno ? errno : ENOMEM;
  }
  if (err != 0) {
    LogErrorMessage("Circular buffer allocation fails. Attempted allocation bytes, GetLastError =", capacity, err);
    return;
  }
  mData = static_cast<uint8_t*>(storage);
  mCapacity = capacity;
}

QelCircular::~QelCircular() {
  // Mapped storage must go back through munmap and heap storage through free. After a failed
  // allocation the flag is false and the pointer null, which free accepts.
  if (mMapped) {
    ::munmap(mData, static_cast<size_t>(mCapacity));
  } else {
    std::free(mData);
  }
}

// Takes no lock, since it uses only members that stay fixed after construction and leaves the
// indexes alone.
bool QelCircular::Prefault() {
#ifdef MADV_POPULATE_WRITE
  // Kernels before 5.14 refuse the advice; the pages then come on first
  // write as before.
  return mMapped && ::madvise(mData, static_cast<size_t>(mCapacity), MADV_POPULATE_WRITE) == 0;
#else
  return false;
#endif
}

// With capacity 10, write index 2 and read index 7, the stored bytes wrap: 2 - 7 + 10 = 5.
int64_t QelCircular::StoredLocked() const {
  if (mWrite > mRead) return mWrite - mRead;
  if (mWrite < mRead) return mWrite - mRead + mCapacity;
  return mEmpty ? 0 : mCapacity;
}

int64_t QelCircular::Capacity() const { return mCapacity; }

int64_t QelCircular::BytesStored() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return StoredLocked();
}

int64_t QelCircular::BytesFree() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mCapacity - StoredLocked();
}

// The answer can be outdated as soon as the lock is released; a write that no longer fits then
// overwrites old bytes.
bool QelCircular::HasCapacity(int64_t n) const { return BytesFree() >= n; }

bool QelCircular::IsEmpty() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mEmpty;
}

bool QelCircular::IsFull() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mWrite == mRead && !mEmpty;
}

int QelCircular::PctFull() const {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mCapacity == 0) return 0;
  return static_cast<int>(static_cast<float>(StoredLocked()) / static_cast<float>(mCapacity) * 100.0f);
}

// Only the indexes and the flag change; the old bytes stay in the storage and still show up in a
// dump.
void QelCircular::Reset() {
  std::lock_guard<std::mutex> lock(mMutex);
  mWrite = 0;
  mRead = 0;
  mEmpty = true;
}

int64_t QelCircular::Write(const void* data, int64_t n) {
  if (data == nullptr) QelThrow(QEL_ERR_CIRCULAR_NULL_POINTER);
  if (n < 1) return 0;
  std::lock_guard<std::mutex> lock(mMutex);
  // Without this return the modulo below would divide by zero.
  if (mCapacity == 0) return 0;
  const auto* src = static_cast<const uint8_t*>(data);
  int64_t kept = n;
  if (n > mCapacity) {  // only the newest capacity bytes can be held
    src += n - mCapacity;
    kept = mCapacity;
  }
  const int64_t freeBefore = mCapacity - StoredLocked();
  // The copy is split at the end of the storage: with capacity 10, write index 8 and 4 bytes, 2 go
  // to the end and 2 to the start, and the index becomes 2.
  const int64_t first = std::min(kept, mCapacity - mWrite);
  std::memcpy(mData + mWrite, src, static_cast<size_t>(first));
  std::memcpy(mData, src + first, static_cast<size_t>(kept - first));
  mWrite = (mWrite + kept) % mCapacity;
  // With capacity 10, read index 5 and write index 8, 7 bytes are free. Writing 8 moves the write
  // index to 6 and overwrites position 5, so the oldest byte is now at 6.
  if (kept >= freeBefore) mRead = mWrite;  // the oldest bytes were overwritten: full
  mEmpty = false;
  return kept;
}

int64_t QelCircular::ReadAtLocked(int64_t position, uint8_t* dst, int64_t dstLen, int64_t maxLen) const {
  if (dstLen <= 0 || maxLen <= 0 || mCapacity == 0 || mEmpty) return 0;
  if (position < 0 || position >= mCapacity) return 0;
  const bool full = mWrite == mRead;  // not empty here
  bool valid;
  if (full) {
    valid = true;
  } else if (mWrite > mRead) {
    valid = mRead <= position && position < mWrite;
  } else {
    valid = position < mWrite || position >= mRead;
  }
  if (!valid) return 0;
  // Bytes from the position up to the newest one; never past the write
  // index into bytes already taken or overwritten.
  int64_t available = (mWrite - position + mCapacity) % mCapacity;
  // The difference is 0 only when the position equals the write index, which the validity test
  // lets through only for a full ring.
  if (available == 0) available = mCapacity;  // full ring read from its oldest byte
  const int64_t n = std::min({dstLen, maxLen, available});
  const int64_t first = std::min(n, mCapacity - position);
  std::memcpy(dst, mData + position, static_cast<size_t>(first));
  std::memcpy(dst + first, mData, static_cast<size_t>(n - first));
  return n;
}

int64_t QelCircular::ReadAt(int64_t position, void* dst, int64_t dstLen, int64_t maxLen) {
  if (dst == nullptr) QelThrow(QEL_ERR_CIRCULAR_NULL_POINTER);
  std::lock_guard<std::mutex> lock(mMutex);
  return ReadAtLocked(position, static_cast<uint8_t*>(dst), dstLen, maxLen);
}

int64_t QelCircular::Peek(void* dst, int64_t n) {
  if (dst == nullptr) QelThrow(QEL_ERR_CIRCULAR_NULL_POINTER);
  std::lock_guard<std::mutex> lock(mMutex);
  return ReadAtLocked(mRead, static_cast<uint8_t*>(dst), n, n);
}

int64_t QelCircular::Read(void* dst, int64_t dstLen, int64_t maxLen, int64_t granule) {
  const int64_t g = granule < 1 ? 1 : granule;
  if (g > maxLen) return 0;
  if (dst == nullptr) QelThrow(QEL_ERR_CIRCULAR_NULL_POINTER);
  int64_t n = std::min(dstLen, maxLen);
  // For a destination of 10, a limit of 8 and a granule of 3, 8 is cut to 6.
  n -= n % g;
  std::lock_guard<std::mutex> lock(mMutex);
  const int64_t got = ReadAtLocked(mRead, static_cast<uint8_t*>(dst), dstLen, n);
  // Equal indexes after a read that took nothing can mean a full ring, which must not be marked
  // empty.
  if (got > 0) {
    mRead = (mRead + got) % mCapacity;
    if (mRead == mWrite) mEmpty = true;
  }
  return got;
}

void QelCircular::Dump(const std::string& path) {
  std::string mapped;
  try {
    mapped = QelMapPath(path);
  } catch (QelErrorCode) {
    return;  // a path that cannot name a file is one that cannot be opened
  }
  const int fd = QelOpenNoFollow(mapped, O_WRONLY | O_CREAT | O_TRUNC, kDumpFileMode);
  if (fd < 0) return;
  // Held until the file is written, so that bytes and indexes belong to the same moment; readers
  // and writers of the ring wait meanwhile.
  std::lock_guard<std::mutex> lock(mMutex);
  const int64_t written = WriteAll(fd, mData, mCapacity);
  if (written < mCapacity) {
    LogInfoMessage("CIRCBUF dump: unable to write all data. toWrite, written = ", mCapacity, written);
  }
  uint8_t separator[kDumpSeparatorBytes] = {};
  std::memset(separator, 0xFF, kDumpSeparatorFill);
  WriteAll(fd, separator, sizeof separator);
  char stats[128];
  const int len = std::snprintf(stats, sizeof stats, "stats: read_ptr=0x%X, write_ptr=0x%X, isFull=%s\n\n",
                                static_cast<unsigned>(mRead), static_cast<unsigned>(mWrite),
                                mWrite == mRead && !mEmpty ? "full" : "not full");
  LogInfoMessage(stats);
  WriteAll(fd, reinterpret_cast<const uint8_t*>(stats), len);
  ::close(fd);
}
