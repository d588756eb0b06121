/*
 * A two-flag handshake under one mutex: the test sets and clears mArmed, the passing thread sets
 * and clears mStopped, and one condition variable announces both changes.
 */
#include "tests/camera/capture_thread_gate.h"

#include <chrono>

void CaptureThreadGate::Arm() {
  std::lock_guard<std::mutex> lock(mLock);
  mArmed = true;
}

bool CaptureThreadGate::AwaitStopped(int limitMs) {
  std::unique_lock<std::mutex> lock(mLock);
  return mChanged.wait_for(lock, std::chrono::milliseconds(limitMs), [this] { return mStopped; });
}

bool CaptureThreadGate::Stopped() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mStopped;
}

void CaptureThreadGate::Release() {
  {
    std::lock_guard<std::mutex> lock(mLock);
    mArmed = false;
  }
  mChanged.notify_all();
}

void CaptureThreadGate::Pass() {
  std::unique_lock<std::mutex> lock(mLock);
  if (!mArmed) return;
  mStopped = true;
  mChanged.notify_all();
  mChanged.wait(lock, [this] { return !mArmed; });
  // Cleared only once the held thread has woken, so Stopped() can still be true for a moment after
  // Release() returns.
  mStopped = false;
}
