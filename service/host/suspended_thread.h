// A thread created suspended: it exists from construction, but its entry
// runs only once it is resumed. A thread never resumed is cancelled when it
// is joined, so its entry never runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class QelSuspendedThread {
 public:
  using Entry = uint32_t (*)(void* arg);

  // Raises the system error number when the thread cannot be created.
  QelSuspendedThread(Entry entry, void* arg);
  // Joins (cancelling a thread never resumed).
  ~QelSuspendedThread();
  QelSuspendedThread(const QelSuspendedThread&) = delete;
  QelSuspendedThread& operator=(const QelSuspendedThread&) = delete;

  // Lets the entry run. Raises ESRCH when the thread was cancelled; a
  // second resume does nothing.
  void Resume();
  // Waits until the thread has ended; cancels it first when it was never
  // resumed. Joining twice does nothing the second time.
  void Join();

 private:
  enum class Gate { kSuspended, kResumed, kCancelled };
  void Body(Entry entry, void* arg);

  std::mutex mMutex;
  std::condition_variable mChanged;
  Gate mGate = Gate::kSuspended;  // guarded by mMutex
  std::mutex mJoinMutex;          // one joiner at a time
  std::thread mThread;
};
