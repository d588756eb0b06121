// The file side of a binary data log: the worker thread appends record bytes
// to memory buffers of 1 MiB, and a thread of the log's own writes each full
// buffer to the file, in order. A write that blocks (the page cache throttled
// or the file system busy: tens to over a hundred milliseconds were seen at
// full rate) then holds this thread, not the worker that drains the device.
//
// Where the file system allows it, the thread writes the whole aligned
// blocks of each buffer with direct I/O (O_DIRECT): the bytes go from the
// buffer to the disk without being copied into the page cache, which at
// 100 MB/s costs the kernel about a tenth of a core. The unaligned head of
// the stream (behind the 1024-byte file header) and its tail at the end go
// through the page cache as usual; a file system that refuses direct I/O,
// or a direct write it refuses, leaves the file to ordinary writes. Direct
// writes wait for the disk: while the thread is more than kDirectBacklog
// bytes behind (a disk busy with others), it writes through the page cache,
// which takes the bytes at once, and goes back to direct writes once it has
// caught up.
//
// The file receives exactly the bytes appended, in the order appended. Once
// the file has taken fewer bytes than given, nothing more is written and
// every later Append answers false, so the log stops as after a short write
// of its own; the bytes that were still queued are dropped, as a short write
// drops them. Appends wait only when the thread is more than kQueueLimit
// bytes behind.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QelLogFileWriter {
 public:
  static constexpr size_t kBufferBytes = size_t{1} << 20;
  // What the thread may fall behind: half a second of TD and FD together at
  // the fastest rate.
  static constexpr size_t kQueueLimit = size_t{48} << 20;
  static constexpr size_t kDirectBacklog = size_t{4} << 20;

  // fd stays the caller's: it is neither closed nor written once Finish
  // returned, and its status flags are as they were. Writing goes on at the
  // descriptor's offset.
  explicit QelLogFileWriter(int fd);
  // Finish.
  ~QelLogFileWriter();
  QelLogFileWriter(const QelLogFileWriter&) = delete;
  QelLogFileWriter& operator=(const QelLogFileWriter&) = delete;

  // Queues n bytes for the file; false once a write of the file came short
  // (nothing is queued then).
  bool Append(const void* data, size_t n);
  // Writes everything queued and ends the thread; false when a write came
  // short. Later calls answer the same.
  bool Finish();
  // Why the file took fewer bytes than given (an errno value), 0 while
  // every write was whole.
  int Error();

 private:
  struct FreeAligned {
    void operator()(uint8_t* p) const;
  };
  // The bytes of one 1 MiB window of the file, at their place in it: from
  // start up to used.
  struct Buffer {
    std::unique_ptr<uint8_t, FreeAligned> bytes;
    size_t start = 0;
    size_t used = 0;
  };

  // Hands the current buffer to the thread; waits while the queue is full.
  void HandOver(std::unique_lock<std::mutex>& lock);
  void Run();
  // The thread: n bytes at the file's offset, whole aligned blocks direct
  // where it can and `direct` allows; 0, or the errno of the write that
  // came short.
  int WriteOut(const uint8_t* data, size_t n, bool direct);
  bool SetDirect(bool on);

  const int mFd;
  const int mFlags;      // the descriptor's status flags as given
  size_t mAlign = 4096;  // offset, length and memory alignment of direct writes
  bool mDirectOk = true;  // direct writes not refused so far
  bool mDirect = false;   // O_DIRECT set now
  uint64_t mOffset = 0;       // the file offset of the next byte appended
  uint64_t mWriteOffset = 0;  // the thread: the file offset of its next write
  std::mutex mMutex;
  std::condition_variable mWork;  // the thread: a buffer is queued or Finish
  std::condition_variable mRoom;  // Append: the thread took a buffer off the queue
  std::deque<Buffer> mQueue;      // full buffers, oldest first
  std::vector<Buffer> mSpare;     // written buffers for reuse
  Buffer mCurrent;                // being filled (the appending thread's)
  size_t mQueuedBytes = 0;        // in mQueue and in the thread's hands
  bool mFailed = false;
  int mError = 0;        // errno of the write that came short
  bool mFinishing = false;
  std::thread mThread;
};
