/*
 * Holds a started thread at a gate guarded by mMutex until Resume opens it or Join cancels it. The
 * gate leaves kSuspended only once, so whichever call comes first decides whether the entry runs.
 */
#include "service/host/suspended_thread.h"

#include <cerrno>
#include <system_error>

#include "common/runtime/qel_error_codes.h"

QelSuspendedThread::QelSuspendedThread(Entry entry, void* arg) {
  try {
    mThread = std::thread(&QelSuspendedThread::Body, this, entry, arg);
  } catch (const std::system_error& e) {
    QelThrow(static_cast<QelErrorCode>(e.code().value()));
  }
}

QelSuspendedThread::~QelSuspendedThread() {
  try {
    Join();
  } catch (QelErrorCode) {
    // Only a join from the thread itself fails; it must not end the process.
    if (mThread.joinable()) mThread.detach();
  }
}

void QelSuspendedThread::Body(Entry entry, void* arg) {
  {
    std::unique_lock<std::mutex> lock(mMutex);
    // The predicate also covers a Resume or Join that came before this wait, whose notification
    // would otherwise be lost.
    mChanged.wait(lock, [this] { return mGate != Gate::kSuspended; });
    if (mGate == Gate::kCancelled) return;
  }
  // Runs after the lock is released, so a long entry does not block Resume; its return value is
  // dropped.
  entry(arg);
}

void QelSuspendedThread::Resume() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mGate == Gate::kCancelled) QelThrow(ESRCH);
    mGate = Gate::kResumed;
  }
  mChanged.notify_all();
}

void QelSuspendedThread::Join() {
  std::lock_guard<std::mutex> joinLock(mJoinMutex);
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mGate == Gate::kSuspended) mGate = Gate::kCancelled;
  }
  mChanged.notify_all();
  if (!mThread.joinable()) return;
  try {
    mThread.join();
  } catch (const std::system_error& e) {
    QelThrow(static_cast<QelErrorCode>(e.code().value()));
  }
}
