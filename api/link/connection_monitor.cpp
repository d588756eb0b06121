/*
 * Keeps one client's link to the service up and its copy of the system status current, with two
 * threads. The monitor thread connects, then waits for requests and serves them with an exchange:
 * a ping out, the status word and the device block back, both merged into the shared mStatus and
 * mDevice. The timer thread and outside callers raise those requests under mUpdateLockMutex, and
 * callers then wait for a completion counter to move. A failed exchange throws out of the serving
 * loop, and the monitor thread drops the connection and builds another after a pause. Stopping
 * sets the exit flag first and then wakes the waiting threads, so that the joins can end.
 */
#include "api/link/connection_monitor.h"

#include <cerrno>
#include <chrono>

#include "api/link/service_ops.h"
#include "common/channel/channel_ids.h"
#include "common/channel/service_message.h"
#include "common/channel/status_exchange.h"
#include "common/runtime/last_error.h"
#include "common/runtime/log.h"
#include "common/runtime/qel_time.h"
#include "common/runtime/status_bits.h"

namespace {

constexpr uint32_t kInitPollMs = 100;
// Much finer than the poll in Init, as ValidateConnection returns as soon as the first reply is
// merged.
constexpr uint32_t kValidatePollMs = 2;

struct StatusTag {
  uint32_t bit;
  const char* tag;
};
// A bit without a row here, such as QEL_STATUS_VHDL_COMM, does not show up in the debug text.
constexpr StatusTag kStatusTags[] = {
    {QEL_STATUS_USB, "U"},          {QEL_STATUS_ORV, "S"},         {QEL_STATUS_QEL, "C"},
    {QEL_STATUS_POWER, "P"},        {QEL_STATUS_CAMERA, "W"},      {QEL_STATUS_OPEN, "O"},
    {QEL_STATUS_API_IO, "aio"},     {QEL_STATUS_IO, "VIO"},        {QEL_STATUS_BLOCKED, "B"},
    {QEL_STATUS_OVERFLOW, "V"},     {QEL_STATUS_TD_LOGGING, "TL"}, {QEL_STATUS_FD_LOGGING, "FL"},
    {QEL_STATUS_IM_LOGGING, "IL"},  {QEL_STATUS_ST_LOGGING, "SL"}, {QEL_STATUS_SOCKETS_OK, "SKT"},
    {QEL_STATUS_COMM_OK, "COM"},    {QEL_STATUS_NEW, "NEW"},       {QEL_STATUS_DLL_VALID, "+D"},
    {QEL_STATUS_SVC_VALID, "+S"},   {QEL_STATUS_DLL_ERROR, "xD"},  {QEL_STATUS_SVC_ERROR, "xS"},
};

// Queries on one reading of the word.
bool ServiceValid(uint32_t w) { return (w & QEL_STATUS_SVC_VALID) && !(w & QEL_STATUS_SVC_ERROR); }
// The error bit outweighs the valid bit: a monitor that is started but has failed counts as not
// valid.
bool DllValid(uint32_t w) { return (w & QEL_STATUS_DLL_VALID) && !(w & QEL_STATUS_DLL_ERROR); }
// A service bit counts only while the service itself is valid. With 0x24000001 the USB bit is set,
// but QEL_STATUS_SVC_ERROR (0x20000000) is too, so the answer is false.
bool ServiceBit(uint32_t w, uint32_t bit) { return (w & bit) && ServiceValid(w); }
// Link bits depend on both ends, so an error on either side makes them read as false.
bool LinkBit(uint32_t w, uint32_t bit) { return (w & bit) && ServiceValid(w) && DllValid(w); }

}  // namespace

// These flags are static and the constructor resets them, so only one monitor may live in the
// process at a time.
std::atomic<bool> QelConnectionMonitor::mbExitRequest{false};
std::atomic<bool> QelConnectionMonitor::mbTimerStopRequest{false};
// True from Start until the monitor thread has joined its timer thread and ends, also while no
// connection stands.
std::atomic<bool> QelConnectionMonitor::mbMonitorInitialized{false};
std::atomic<bool> QelConnectionMonitor::mbMonitorRunning{false};
// True while nobody serves requests, so that the timer raises none during a reconnect.
std::atomic<bool> QelConnectionMonitor::mbTimerPaused{true};
// A flag and not a queue: requests raised before the monitor thread wakes are met by one exchange.
std::atomic<bool> QelConnectionMonitor::mbStatusRequest{false};
std::atomic<bool> QelConnectionMonitor::mbStatusAvail{false};
// In milliseconds of GetTickCount64Ms. Zero makes the first timer tick after the connect due at
// once, which starts the first exchange.
std::atomic<uint64_t> QelConnectionMonitor::mqwNextTimerTick{0};
// The condition variables are built dynamically; the priority builds them
// before the library's API object in whatever order the objects are linked,
// so that they are destroyed after it (its monitor wakes and joins on them).
std::mutex QelConnectionMonitor::mRequestMutex;
std::condition_variable QelConnectionMonitor::mRequestCV __attribute__((init_priority(200)));
// Held for a whole exchange including its completion signal, and while a request is raised. A
// completion count noted under it therefore cannot be passed by an exchange that had begun
// earlier.
std::mutex QelConnectionMonitor::mUpdateLockMutex;
std::mutex QelConnectionMonitor::mPauseMutex;
std::condition_variable QelConnectionMonitor::mPauseCV __attribute__((init_priority(200)));

// Keeps references only, so the four objects must outlive the monitor. No thread runs until Init
// or ValidateConnection.
QelConnectionMonitor::QelConnectionMonitor(QelChannelCollection& channels, QelServiceOps& ops,
                                           QelStatusWord& status, QelDeviceStatus& device)
    : mChannels(channels), mOps(ops), mStatus(status), mDevice(device) {
  mbExitRequest.store(false);
  mbTimerStopRequest.store(false);
  mbMonitorInitialized.store(false);
  mbMonitorRunning.store(false);
  mbTimerPaused.store(true);
  mbStatusRequest.store(false);
  mbStatusAvail.store(false);
  mqwNextTimerTick.store(0);
  LogStatusMessage("Monitor ctor: Clearing QEL_STATUS_COMM_OK, QEL_STATUS_DLL_VALID, QEL_STATUS_DLL_ERROR");
  mStatus.ClearBits(QEL_STATUS_COMM_OK | QEL_STATUS_DLL_VALID | QEL_STATUS_DLL_ERROR);
}

QelConnectionMonitor::~QelConnectionMonitor() {
  // With wake-up: the monitor thread may wait for a request and the timer
  // for the monitor thread; joined without a signal they would wait for ever.
  try {
    // The destructor must not throw, so a failure while stopping ends here.
    Stop(true);
  } catch (...) {
  }
  LogStatusMessage("Monitor dtor: Clearing QEL_STATUS_DLL_VALID, QEL_STATUS_DLL_ERROR");
  mStatus.ClearBits(QEL_STATUS_DLL_VALID | QEL_STATUS_DLL_ERROR);
}

// ---------------------------------------------------------------------------
// Starting and stopping

void QelConnectionMonitor::Start() {
  LogStatusMessage("Start: Setting QEL_STATUS_DLL_VALID");
  // Set before the thread runs, because IsServiceCommunicating, which Init polls, stays false
  // without it.
  mStatus.SetBits(QEL_STATUS_DLL_VALID);
  // A thread object left by a monitor that ended on its own is joined first.
  if (mMonitorThread.joinable()) mMonitorThread.join();
  // Set here rather than by the thread, so that a second Init meanwhile does
  // not start a second thread.
  mbMonitorInitialized.store(true);
  // A request left by an earlier Stop would make the new thread leave its loop at once, so it is
  // cleared before the thread is created.
  mbExitRequest.store(false);
  mMonitorThread = std::thread(&QelConnectionMonitor::MonitorThread, this);
}

// Does nothing if a monitor is present. Otherwise it waits for a communicating service, but a
// timeout or giveUp ends the wait with a plain return, so the caller has to query the state. An
// empty giveUp is allowed.
void QelConnectionMonitor::Init(const std::function<bool()>& giveUp) {
  if (mbMonitorInitialized.load()) return;
  const uint64_t start = GetTickCount64Ms();
  Start();
  while (!IsServiceCommunicating()) {
    if (GetTickCount64Ms() - start >= QEL_MONITOR_INIT_WAIT_MS || (giveUp && giveUp())) {
      LogInfoMessage("Monitor::Init returns without verifying communication with service");
      return;
    }
    SleepMs(kInitPollMs);
  }
}

// Stricter about time than Init and looser about state: it throws on timeout, but
// QEL_STATUS_COMM_OK alone satisfies it, whether or not the service reports itself valid. The
// monitor thread keeps trying after the throw.
void QelConnectionMonitor::ValidateConnection() {
  if (mbMonitorInitialized.load()) return;
  Start();
  const uint64_t start = GetTickCount64Ms();
  while (!mStatus.IsBitSet(QEL_STATUS_COMM_OK)) {
    if (GetTickCount64Ms() - start >= QEL_MONITOR_VALIDATE_WAIT_MS) QelThrow(QEL_ERR_SERVICE_CONNECT_TIMEOUT);
    SleepMs(kValidatePollMs);
  }
}

void QelConnectionMonitor::Stop(bool wake) {
  LogStatusMessage("Stop: Clearing QEL_STATUS_DLL_VALID, QEL_STATUS_COMM_OK");
  mStatus.ClearBits(QEL_STATUS_DLL_VALID | QEL_STATUS_COMM_OK);
  // From here on IsStatusCurrent answers false, as zero never names a connection.
  mStatusConnection.store(0);
  if (mbMonitorInitialized.load()) {
    LogTraceMessage("Stopping comm monitor");
    mbTimerPaused.store(true);
    // Has to be set before the notifications below, since the woken waits test it and would
    // otherwise go back to sleep.
    mbExitRequest.store(true);
  }
  if (wake) {
    {
      // The empty lock closes a gap: a waiter that tested the flag before it was set has by now
      // reached its wait, so the notification cannot fall between its test and its sleep.
      std::lock_guard<std::mutex> lock(mRequestMutex);
    }
    mRequestCV.notify_all();
    {
      std::lock_guard<std::mutex> lock(mCompletionMutex);
    }
    mCompletionCV.notify_all();
    WakePauses();
    // Joining this thread is enough here, because it joins the timer thread before it ends.
    if (mMonitorThread.joinable()) mMonitorThread.join();
  } else {
    if (mTimerThread.joinable()) mTimerThread.join();
    if (mMonitorThread.joinable()) mMonitorThread.join();
  }
}

// Returns true if the full time passed and false if stop was set. The flag is tested before
// waiting, so a stop requested earlier costs no pause.
bool QelConnectionMonitor::PauseUnlessStopped(uint32_t ms, const std::atomic<bool>& stop) {
  std::unique_lock<std::mutex> lock(mPauseMutex);
  return !mPauseCV.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stop.load(); });
}

void QelConnectionMonitor::WakePauses() {
  {
    std::lock_guard<std::mutex> lock(mPauseMutex);
  }
  // The timer's tick and the monitor's retry pause share this condition variable, so both have to
  // be woken to test their own flags.
  mPauseCV.notify_all();
}

// ---------------------------------------------------------------------------
// Threads

void QelConnectionMonitor::MonitorThread() {
  LogInfoMessage("Monitor thread started");
  mbTimerPaused.store(true);
  // Cleared before the timer thread starts: cleared by the thread itself, a
  // stop that this thread requests before the timer runs would be lost and
  // the join below would wait for ever.
  mbTimerStopRequest.store(false);
  mTimerThread = std::thread(&QelConnectionMonitor::TimerThread, this);

  // One pass is one connection: forget the old status, disconnect, connect, then serve until an
  // error or the exit request.
  while (!mbExitRequest.load()) {
    LogStatusMessage("MonitorThread: Clearing QEL_STATUS_COMM_OK (1)");
    mStatus.ClearBits(QEL_STATUS_COMM_OK);
    // The connection that carried the status is given up here, and with it
    // the status it carried: the next connection may reach another service,
    // and until its first status reply nothing is known of that service.
    mStatusConnection.store(0);
    mLinkConnection.store(0);
    LogStatusMessage("MonitorThread: Clearing ALL SVC Status");
    mStatus.ClearBits(QEL_STATUS_MERGE_CLEAR_MASK);
    // A failed connect leaves QEL_STATUS_SOCKETS_OK clear (QelServiceOps has
    // logged it), and the first exchange then fails and leads back here.
    try {
      // A failing disconnect must not keep the thread from trying the new connection.
      mOps.Disconnect();
    } catch (...) {
    }
    try {
      mOps.Connect();
      // START has gone over the status request channel's connection that
      // stands now: that connection is the link.
      mLinkConnection.store(mChannels.Channel(QEL_CHANNEL_ST_REQ).ConnectionCount());
    } catch (...) {
    }
    LogStatusMessage("Clearing QEL_STATUS_DLL_ERROR");
    // Cleared even if the connect failed. The link queries need it clear to succeed, and a failing
    // exchange sets it again.
    mStatus.ClearBits(QEL_STATUS_DLL_ERROR);
    mbMonitorRunning.store(true);
    // Only now may the timer raise requests, as the next step is the loop that takes them.
    mbTimerPaused.store(false);
    try {
      Serve();
      mbMonitorRunning.store(false);
      mbTimerPaused.store(true);
      // Serve returns normally only on an exit request, so the loop test ends the thread without
      // the retry pause.
      continue;
    } catch (QelErrorCode code) {
      LogErrorMessageQelError("Exception in monitor thread. Restarting. QelAccess error:", code);
    } catch (...) {
      LogErrorMessage("Unknown exception in monitor thread. Restarting. GetLastError returns:", errno);
    }
    mbMonitorRunning.store(false);
    LogStatusMessage("Monitor EX: Setting QEL_STATUS_DLL_ERROR");
    mStatus.SetBits(QEL_STATUS_DLL_ERROR);
    PauseUnlessStopped(QEL_MONITOR_RETRY_PAUSE_MS, mbExitRequest);
  }

  LogStatusMessage("MonitorThread: Clearing QEL_STATUS_COMM_OK (2)");
  mStatus.ClearBits(QEL_STATUS_COMM_OK);
  // The timer has to be told and woken before the join, or the join would wait for a thread that
  // goes on ticking.
  mbTimerStopRequest.store(true);
  WakePauses();
  if (mTimerThread.joinable()) mTimerThread.join();
  mbTimerPaused.store(true);
  mbMonitorRunning.store(false);
  // Cleared after the timer is joined: until then Init takes the monitor as present, so no second
  // pair of threads starts beside this one.
  mbMonitorInitialized.store(false);
  LogInfoMessage("Monitor thread stopped");
}

void QelConnectionMonitor::Serve() {
  while (!mbExitRequest.load()) {
    {
      std::unique_lock<std::mutex> lock(mRequestMutex);
      mRequestCV.wait(lock, [] { return mbStatusRequest.load() || mbExitRequest.load(); });
      // Cleared before the exchange, not after it, so that a request raised between here and the
      // lock below leads to a further exchange.
      mbStatusRequest.store(false);
    }
    std::lock_guard<std::mutex> update(mUpdateLockMutex);
    // The wait for the lock may have been long, and after a stop no new exchange should begin.
    if (mbExitRequest.load()) break;
    try {
      UpdateStatus();
    } catch (...) {
      // Waiters on this exchange are released; their own reads decide.
      SignalCompletion(false);
      // The throw leaves the serving loop, which is what makes the monitor thread reconnect.
      throw;
    }
    SignalCompletion(true);
  }
}

void QelConnectionMonitor::TimerThread() {
  LogInfoMessage("Timer thread started");
  for (;;) {
    PauseUnlessStopped(QEL_MONITOR_TIMER_TICK_MS, mbTimerStopRequest);
    if (mbTimerStopRequest.load()) break;
    if (!mbTimerPaused.load() && GetTickCount64Ms() >= mqwNextTimerTick.load()) {
      LogTraceMessage("TIMER TICK: requesting status update");
      std::lock_guard<std::mutex> update(mUpdateLockMutex);
      bool raised = false;
      // The due time is read again under the lock. If it was 5000 and the timer woke at 5001, a
      // reply merged while it waited for the lock may have moved it on, and then no request is
      // raised.
      RaiseRequestLocked(mqwNextTimerTick.load(), &raised);
      LogTraceMessage("TIMER TICK: status update complete");
    }
  }
  LogInfoMessage("Timer thread stopped");
}

// ---------------------------------------------------------------------------
// Status exchange

void QelConnectionMonitor::UpdateStatus() {
  // Records a failed exchange in the status word before passing the exception on, so that queries
  // see the link as down even before the monitor thread reacts.
  try {
    ExchangeStatus();
  } catch (QelErrorCode code) {
    LogErrorMessageQelError("Exception while updating status", code);
    LogStatusMessage("UpdateStatus EX: Clearing QEL_STATUS_COMM_OK");
    mStatus.ClearBits(QEL_STATUS_COMM_OK);
    LogStatusMessage("UpdateStatus EX: Setting QEL_STATUS_DLL_ERROR");
    mStatus.SetBits(QEL_STATUS_DLL_ERROR);
    throw;
  } catch (...) {
    LogErrorMessage("Unknown exception while updating status.", errno);
    mStatus.ClearBits(QEL_STATUS_COMM_OK);
    mStatus.SetBits(QEL_STATUS_DLL_ERROR);
    throw;
  }
}

void QelConnectionMonitor::ExchangeStatus() {
  // A status request channel that no longer holds the link has lost the
  // service this client announced itself to; a reader attached to it since
  // belongs to a service that has not taken this client, and its answer
  // would be no status of this link. Nothing is polled then.
  const uint64_t link = mLinkConnection.load();
  if (mStatus.IsBitSet(QEL_STATUS_SOCKETS_OK) && !RequestChannelHolds(link)) {
    QelThrow(QEL_ERR_EXCHANGE_WITHOUT_SOCKETS);
  }
  WriteStatusRequest(QelMsg::PING);

  uint8_t word[QEL_STATUS_WORD_BYTES];
  ReadStatusPart(word, QEL_STATUS_WORD_BYTES, "Error reading system status. Trying again",
                 "Timeout while reading system status.", "Bad system status - incorrect message size: expected, read=",
                 QEL_ERR_STATUS_WORD_SIZE);
  uint8_t blockBytes[QEL_DEVICE_BLOCK_BYTES];
  ReadStatusPart(blockBytes, QEL_DEVICE_BLOCK_BYTES, "Error reading qel status. Trying again",
                 "Timeout while reading qel status.", "Bad QEL status - incorrect message size: expected, read=",
                 QEL_ERR_STATUS_BLOCK_SIZE);
  // Without connected channels (a connect that failed after the status
  // channels opened) the service has not taken this client: its answer
  // would keep a half-made link alive. The answer is read first, so that it
  // is not left for the next exchange.
  if (!mStatus.IsBitSet(QEL_STATUS_SOCKETS_OK)) QelThrow(QEL_ERR_EXCHANGE_WITHOUT_SOCKETS);
  // Decoded only after both parts have arrived whole, so a failed read leaves the previous service
  // bits and device words in place.
  const uint32_t received = QelDecodeStatusWord(word);
  uint16_t block[QEL_DEVICE_STATUS_WORDS];
  QelDecodeDeviceBlock(blockBytes, block);

  LogStatusMessage("ProcessStatusReply: Clearing ALL SVC Status");
  mStatus.ClearBits(QEL_STATUS_MERGE_CLEAR_MASK);
  LogStatusMessage("ProcessStatusReply: Setting Status + QEL_STATUS_COMM_OK");
  mStatus.SetBits(received | QEL_STATUS_COMM_OK);
  mDevice.CopyFrom(block, QEL_DEVICE_STATUS_WORDS);

  if (LogLevelEnabled(QEL_LOG_TRACE)) {
    LogTraceMessage("Monitor thread: new system status, vhdl status[0]:", received, block[0]);
    LogTraceMessage(SystemStatusDebugStr(mStatus.Value()));
  }
  // Merged first and thrown afterwards, so that HasServiceError can report the recovery. Such a
  // status is marked neither new nor fresh, and the throw leads to a reconnect.
  if (received & QEL_STATUS_SVC_ERROR) QelThrow(QEL_ERR_SERVICE_RECOVERING);
  LogStatusMessage("UpdateStatus: Setting QEL_STATUS_NEW");
  mStatus.SetBits(QEL_STATUS_NEW);
  mFreshUntilMs.store(GetTickCount64Ms() + QEL_MONITOR_FRESH_MS);
  mStatusConnection.store(link);
}

void QelConnectionMonitor::WriteStatusRequest(uint32_t word) {
  GuardStatusWrite([&] { mOps.WriteStatusWord(word); });
}

// Lets a QelErrorCode through and turns other exceptions into one that carries the last socket
// error, so that UpdateStatus can log a code.
void QelConnectionMonitor::GuardStatusWrite(const std::function<void()>& write) {
  try {
    write();
  } catch (QelErrorCode code) {
    LogErrorMessage("WriteStatusRequest at Write: ", code);
    throw;
  } catch (...) {
    // Read before logging, which could itself change the last error.
    const int error = LastSocketError();
    LogErrorMessage("WriteStatusRequest: Unknown exception at Write. Last socket err,  = ", error);
    QelThrow(static_cast<QelErrorCode>(error));
  }
}

uint32_t QelConnectionMonitor::GuardStatusRead(const std::function<uint32_t()>& read) {
  try {
    return read();
  } catch (QelErrorCode code) {
    LogErrorMessage("ProcessStatusReply: QEL exception at Read", code);
    throw;
  } catch (...) {
    const int error = LastSocketError();
    LogErrorMessage("ProcessStatusReply: Unknown exception at Read. Last socket err,  = ", error);
    QelThrow(static_cast<QelErrorCode>(error));
  }
}

// Reads one fixed-size part of the reply. Zero bytes means nothing has come yet and earns one more
// try. A wrong size is not retried: with n of 4, a read of 3 throws sizeCode.
void QelConnectionMonitor::ReadStatusPart(uint8_t* dst, uint32_t n, const char* again, const char* timeout,
                                          const char* badSize, QelErrorCode sizeCode) {
  const uint32_t got = GuardStatusRead([&] {
    uint32_t read = mChannels.Read(QEL_CHANNEL_ST_REPLY, dst, n);
    if (read == 0) {
      LogInfoMessage(again);
      read = mChannels.Read(QEL_CHANNEL_ST_REPLY, dst, n);
    }
    return read;
  });
  if (got == 0) {
    LogErrorMessage(timeout);
    QelThrow(QEL_ERR_RESPONSE_TIMEOUT);
  }
  if (got != n) {
    LogErrorMessage(badSize, n, got);
    QelThrow(sizeCode);
  }
}

// ---------------------------------------------------------------------------
// Requests and completions

uint64_t QelConnectionMonitor::RaiseRequestLocked(uint64_t due, bool* raised) {
  // The caller holds mUpdateLockMutex. The request is raised only once due has passed, and a due
  // of 0 forces it.
  const uint64_t now = GetTickCount64Ms();
  if (LogLevelEnabled(QEL_LOG_TRACE)) {
    LogTraceMessage("RequestUpdate: Current tick, next update=", static_cast<uint32_t>(now), static_cast<uint32_t>(due));
  }
  uint64_t noted;
  {
    std::lock_guard<std::mutex> lock(mCompletionMutex);
    // Noted before the request is raised, so the exchange it causes is sure to push the count
    // above this value.
    noted = mCompletions;
  }
  *raised = now >= due;
  if (*raised) {
    {
      std::lock_guard<std::mutex> lock(mRequestMutex);
      mbStatusRequest.store(true);
    }
    mRequestCV.notify_one();
    // Both times move on at the request and not at the reply, so that callers and timer ticks
    // arriving while the exchange is pending do not ask for another.
    mFreshUntilMs.store(now + QEL_MONITOR_FRESH_MS);
    mqwNextTimerTick.store(now + QEL_STATUS_REFRESH_MS);
  }
  return noted;
}

void QelConnectionMonitor::SignalCompletion(bool good) {
  {
    std::lock_guard<std::mutex> lock(mCompletionMutex);
    // Failed exchanges count too, because their waiters have to be released as well.
    ++mCompletions;
    if (good) ++mGoodCompletions;
    mbStatusAvail.store(true);
  }
  // Several callers may be waiting for the same exchange.
  mCompletionCV.notify_all();
}

bool QelConnectionMonitor::AwaitCompletion(uint64_t noted) {
  std::unique_lock<std::mutex> lock(mCompletionMutex);
  const uint64_t goodBefore = mGoodCompletions;
  // A count is compared, not a flag, so one waiter cannot use up the signal of another: with noted
  // at 7, every waiter is released once the count is 8. The exit and initialized tests release
  // waiters that no exchange would serve any more.
  const bool done = mCompletionCV.wait_for(lock, std::chrono::milliseconds(QEL_MONITOR_EXCHANGE_WAIT_MS), [&] {
    return mCompletions > noted || mbExitRequest.load() || !mbMonitorInitialized.load();
  });
  if (!done) QelThrow(QEL_ERR_EXCHANGE_WAIT_TIMEOUT);
  mbStatusAvail.store(false);
  return mCompletions > noted && mGoodCompletions > goodBefore && !mbExitRequest.load();
}

bool QelConnectionMonitor::RequestUpdate() {
  if (!mbMonitorInitialized.load() || mbExitRequest.load()) return false;
  uint64_t noted;
  {
    // The lock must be dropped before waiting, as the monitor thread needs it to run the exchange
    // awaited.
    std::lock_guard<std::mutex> update(mUpdateLockMutex);
    bool raised = false;
    // Zero as due time forces an exchange however fresh the status is.
    noted = RaiseRequestLocked(0, &raised);
  }
  return AwaitCompletion(noted);
}

bool QelConnectionMonitor::FetchVhdlStatus(uint16_t* words, uint32_t bytes) {
  // A cheap test without the lock. RaiseRequestLocked repeats it under the lock with the value
  // read there.
  if (GetTickCount64Ms() >= mFreshUntilMs.load()) {
    if (!mbMonitorInitialized.load() || mbExitRequest.load()) return false;
    uint64_t noted;
    bool raised = false;
    {
      std::lock_guard<std::mutex> update(mUpdateLockMutex);
      noted = RaiseRequestLocked(mFreshUntilMs.load(), &raised);
    }
    // Another caller refreshed the words meanwhile: they are fresh.
    if (raised && !AwaitCompletion(noted)) return false;
  }
  uint16_t all[QEL_DEVICE_STATUS_WORDS];
  mDevice.CopyTo(all, QEL_DEVICE_STATUS_WORDS);
  // Limits the copy to whole words and to the block: 5 bytes give 2 words. Anything in the buffer
  // beyond that stays untouched.
  const uint32_t n = std::min<uint32_t>(bytes / 2, QEL_DEVICE_STATUS_WORDS);
  for (uint32_t i = 0; i < n; ++i) words[i] = all[i];
  return true;
}

// Counts finished exchanges, failed ones included.
uint64_t QelConnectionMonitor::Exchanges() const {
  std::lock_guard<std::mutex> lock(mCompletionMutex);
  return mCompletions;
}

// Takes over the status that came with the reply to another message. The lock keeps it from mixing
// with a running exchange. Only device word 0 is replaced, and the other words stay as the last
// exchange left them.
void QelConnectionMonitor::UpdateStatusFromMessageReply(uint32_t deviceWord0, uint32_t systemWord) {
  std::lock_guard<std::mutex> update(mUpdateLockMutex);
  LogStatusMessage("UpdateStatusFromMessageReply: Clearing ALL SVC Status");
  mStatus.ClearBits(QEL_STATUS_MERGE_CLEAR_MASK);
  LogStatusMessage("UpdateStatusFromMessageReply: Setting Status + QEL_STATUS_COMM_OK");
  mStatus.SetBits(systemWord | QEL_STATUS_COMM_OK);
  mDevice.SetValue(0, static_cast<uint16_t>(deviceWord0));
  const uint64_t now = GetTickCount64Ms();
  mFreshUntilMs.store(now + QEL_MONITOR_FRESH_MS);
  // A status just received spares the timer a poll, so its next tick is put off by a full
  // interval.
  mqwNextTimerTick.store(now + QEL_STATUS_REFRESH_MS);
}

// ---------------------------------------------------------------------------
// Status queries

uint32_t QelConnectionMonitor::SystemStatus(bool clearNew) {
  // Read before the clearing, so the returned word still shows whether the status was new.
  const uint32_t word = mStatus.Value();
  if (clearNew) {
    LogStatusMessage("SystemStatus: Clearing QEL_STATUS_NEW");
    mStatus.ClearBits(QEL_STATUS_NEW);
  }
  return word;
}

bool QelConnectionMonitor::GetSystemState(uint32_t bit) {
  // Merges clear the old service bits and set the received ones in two steps under this lock.
  // Taking it keeps the reading from falling between them.
  std::lock_guard<std::mutex> update(mUpdateLockMutex);
  const uint32_t w = mStatus.Value();
  switch (bit) {
    case QEL_STATUS_USB:
    case QEL_STATUS_ORV:
    case QEL_STATUS_QEL:
    case QEL_STATUS_POWER:
    case QEL_STATUS_CAMERA:
    case QEL_STATUS_OPEN:
    case QEL_STATUS_IO:
      return ServiceBit(w, bit);
    case QEL_STATUS_SOCKETS_OK:
    case QEL_STATUS_COMM_OK:
      return LinkBit(w, bit);
    case QEL_STATUS_DLL_VALID:
      return DllValid(w);
    case QEL_STATUS_SVC_VALID:
      return ServiceValid(w);
    default:
      // Bits without a case are read raw, with no regard to validity. A mask needs all its bits:
      // 0x3000 is true only if both the TD and the FD log are open.
      return (w & bit) == bit;
  }
}

// Lists tags in table order, not by bit value. 0x02000009 gives "[U P +D ]" after three blanks,
// and a word of 0 gives an empty pair of brackets.
std::string QelConnectionMonitor::SystemStatusDebugStr(uint32_t word) {
  std::string text = "   [";
  for (const StatusTag& t : kStatusTags) {
    if (word & t.bit) text.append(t.tag).append(" ");
  }
  return text.append("]");
}

std::string QelConnectionMonitor::SystemStatusDebugStr() const { return SystemStatusDebugStr(mStatus.Value()); }

// The two error queries read their bit raw, as a validity test would hide the very error they
// report.
bool QelConnectionMonitor::HasServiceError() const { return mStatus.Value() & QEL_STATUS_SVC_ERROR; }
bool QelConnectionMonitor::HasDllError() const { return mStatus.Value() & QEL_STATUS_DLL_ERROR; }
bool QelConnectionMonitor::IsServiceValid() const { return ServiceValid(mStatus.Value()); }
bool QelConnectionMonitor::IsDllValid() const { return DllValid(mStatus.Value()); }
bool QelConnectionMonitor::IsUsbConnected() const { return ServiceBit(mStatus.Value(), QEL_STATUS_USB); }
// Tests that the device passed its communication test. A loaded configuration is a separate
// question, answered by IsConfigLoaded.
bool QelConnectionMonitor::IsQelConnected() const { return ServiceBit(mStatus.Value(), QEL_STATUS_ORV); }
bool QelConnectionMonitor::IsConfigLoaded() const { return ServiceBit(mStatus.Value(), QEL_STATUS_QEL); }
bool QelConnectionMonitor::IsPowerOn() const { return ServiceBit(mStatus.Value(), QEL_STATUS_POWER); }
bool QelConnectionMonitor::IsCameraOk() const { return ServiceBit(mStatus.Value(), QEL_STATUS_CAMERA); }
bool QelConnectionMonitor::IsHandleOpen() const { return ServiceBit(mStatus.Value(), QEL_STATUS_OPEN); }
// True once acquisition is commanded, whereas IsSampling asks whether the device really acquires.
// The two can differ for a time.
bool QelConnectionMonitor::IsStarted() const { return ServiceBit(mStatus.Value(), QEL_STATUS_API_IO); }
bool QelConnectionMonitor::IsSampling() const { return ServiceBit(mStatus.Value(), QEL_STATUS_IO); }
bool QelConnectionMonitor::IsBlocked() const { return ServiceBit(mStatus.Value(), QEL_STATUS_BLOCKED); }
// Open channels alone do not suffice: the service must also have reported itself valid, which
// takes a first status.
bool QelConnectionMonitor::IsServiceConnected() const { return LinkBit(mStatus.Value(), QEL_STATUS_SOCKETS_OK); }
bool QelConnectionMonitor::IsServiceCommunicating() const { return LinkBit(mStatus.Value(), QEL_STATUS_COMM_OK); }

// False from a disconnect until the first good exchange on the new connection, even if the status
// word already holds bits.
bool QelConnectionMonitor::IsStatusCurrent() const { return RequestChannelHolds(mStatusConnection.load()); }

// Being connected is not enough, the count must match too: if the link was connection 3 and the
// channel is now on 4, a different connection stands and the answer is false. Zero means no
// connection was recorded.
bool QelConnectionMonitor::RequestChannelHolds(uint64_t connection) const {
  const QelSocket& request = mChannels.Channel(QEL_CHANNEL_ST_REQ);
  return connection != 0 && request.IsConnected() && request.ConnectionCount() == connection;
}
