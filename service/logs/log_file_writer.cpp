#include "service/logs/log_file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

namespace {

constexpr size_t kPageBytes = 4096;

// The alignment of direct writes to the file (offsets, lengths and memory),
// at least a page, so that the bytes written through the page cache and
// those written directly never share a page; 0 when the file system says it
// has no direct I/O. Without an answer a page is tried.
size_t DirectAlignment(int fd) {
#ifdef STATX_DIOALIGN
  struct statx info {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &info) == 0 && (info.stx_mask & STATX_DIOALIGN) != 0) {
    if (info.stx_dio_offset_align == 0) return 0;
    const size_t align = std::max<size_t>({kPageBytes, info.stx_dio_offset_align, info.stx_dio_mem_align});
    // Buffers mirror 1 MiB windows of the file: the alignment must divide them.
    return QelLogFileWriter::kBufferBytes % align == 0 ? align : 0;
  }
#else
  (void)fd;
#endif
  return kPageBytes;
}

}  // namespace

void QelLogFileWriter::FreeAligned::operator()(uint8_t* p) const { ::operator delete[](p, std::align_val_t{kPageBytes}); }

QelLogFileWriter::QelLogFileWriter(int fd) : mFd(fd), mFlags(::fcntl(fd, F_GETFL)) {
  const off_t offset = ::lseek(fd, 0, SEEK_CUR);
  mAlign = DirectAlignment(fd);
  mDirectOk = mFlags >= 0 && offset >= 0 && mAlign != 0;
  if (mAlign == 0) mAlign = kPageBytes;
  mOffset = offset > 0 ? static_cast<uint64_t>(offset) : 0;
  mWriteOffset = mOffset;
  mThread = std::thread(&QelLogFileWriter::Run, this);
}

QelLogFileWriter::~QelLogFileWriter() { Finish(); }

bool QelLogFileWriter::Append(const void* data, size_t n) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::unique_lock<std::mutex> lock(mMutex);
  if (mFailed || mFinishing) return false;
  while (n > 0) {
    if (!mCurrent.bytes) {
      if (mSpare.empty()) {
        // Aligned to a page: a buffer holds the bytes of one 1 MiB window
        // of the file at their place in it, so that direct writes start
        // and end on aligned addresses as on aligned offsets.
        mCurrent.bytes.reset(static_cast<uint8_t*>(::operator new[](kBufferBytes, std::align_val_t{kPageBytes})));
      } else {
        mCurrent = std::move(mSpare.back());
        mSpare.pop_back();
      }
      mCurrent.start = static_cast<size_t>(mOffset % kBufferBytes);
      mCurrent.used = mCurrent.start;
    }
    const size_t piece = std::min(n, kBufferBytes - mCurrent.used);
    // The copy runs under the lock, which the thread takes only to move
    // whole buffers: it never waits on the file while holding it.
    std::memcpy(mCurrent.bytes.get() + mCurrent.used, bytes, piece);
    mCurrent.used += piece;
    mOffset += piece;
    bytes += piece;
    n -= piece;
    if (mCurrent.used == kBufferBytes) {
      HandOver(lock);
      if (mFailed) return false;
    }
  }
  return true;
}

void QelLogFileWriter::HandOver(std::unique_lock<std::mutex>& lock) {
  const size_t size = mCurrent.used - mCurrent.start;
  mRoom.wait(lock, [&] { return mQueuedBytes + size <= kQueueLimit || mFailed; });
  if (mFailed) {
    mSpare.push_back(std::move(mCurrent));
    mCurrent = Buffer{};
    return;
  }
  mQueuedBytes += size;
  mQueue.push_back(std::move(mCurrent));
  mCurrent = Buffer{};
  mWork.notify_one();
}

bool QelLogFileWriter::Finish() {
  std::unique_lock<std::mutex> lock(mMutex);
  if (!mFinishing) {
    mFinishing = true;
    if (mCurrent.bytes && mCurrent.used > mCurrent.start && !mFailed) {
      mQueuedBytes += mCurrent.used - mCurrent.start;
      mQueue.push_back(std::move(mCurrent));
      mCurrent = Buffer{};
    }
    mWork.notify_one();
    lock.unlock();
    if (mThread.joinable()) mThread.join();
    lock.lock();
    mQueue.clear();
    mSpare.clear();
    mCurrent = Buffer{};
  }
  return !mFailed;
}

int QelLogFileWriter::Error() {
  std::lock_guard<std::mutex> lock(mMutex);
  return mError;
}

void QelLogFileWriter::Run() {
  std::unique_lock<std::mutex> lock(mMutex);
  for (;;) {
    mWork.wait(lock, [&] { return !mQueue.empty() || mFinishing; });
    if (mQueue.empty()) break;  // finishing with everything written
    Buffer buffer = std::move(mQueue.front());
    mQueue.pop_front();
    const size_t size = buffer.used - buffer.start;
    if (!mFailed) {
      const bool direct = mQueuedBytes <= kDirectBacklog;  // this buffer included
      lock.unlock();
      const int error = WriteOut(buffer.bytes.get() + buffer.start, size, direct);
      lock.lock();
      if (error != 0) {
        mFailed = true;
        mError = error;
      }
    }
    mQueuedBytes -= size;
    mSpare.push_back(std::move(buffer));
    mRoom.notify_all();
  }
  lock.unlock();
  SetDirect(false);  // the descriptor's flags as they were given
}

bool QelLogFileWriter::SetDirect(bool on) {
  if (mDirect == on) return true;
  if (::fcntl(mFd, F_SETFL, on ? mFlags | O_DIRECT : mFlags) != 0) return false;
  mDirect = on;
  return true;
}

int QelLogFileWriter::WriteOut(const uint8_t* data, size_t n, bool allowDirect) {
  while (n > 0) {
    const size_t misaligned = static_cast<size_t>(mWriteOffset % mAlign);
    size_t length;
    bool direct = false;
    if (misaligned != 0) {
      length = std::min(n, mAlign - misaligned);  // up to the next aligned offset
    } else if (n >= mAlign && mDirectOk && allowDirect) {
      length = n - n % mAlign;
      direct = true;
    } else {
      length = n;
    }
    if (direct && !SetDirect(true)) {
      mDirectOk = false;  // the file system has no direct I/O
      continue;
    }
    if (!direct && !SetDirect(false)) return errno;
    const ssize_t r = ::write(mFd, data, length);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && direct && errno == EINVAL) {
      mDirectOk = false;  // refused: the same bytes go through the page cache
      continue;
    }
    if (r <= 0) return r < 0 ? errno : ENOSPC;  // a write that takes nothing: no room
    data += r;
    n -= static_cast<size_t>(r);
    mWriteOffset += static_cast<uint64_t>(r);
  }
  return 0;
}
