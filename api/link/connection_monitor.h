// QelConnectionMonitor: keeps the client library connected to the service.
//
// It holds (by reference; the link owns them) the library's system status
// word and the device status block, and runs two threads:
// - the monitor thread connects the channels through QelServiceOps, then
//   performs one status exchange (PING on channel 4096, the 36-byte reply on
//   4097) per request; a failed exchange or a reply carrying the service's
//   error bit drops the connection, and the thread connects again after a
//   1000 ms pause;
// - the timer thread requests an exchange whenever a second has passed
//   without fresh status (every exchange request and every reply record push
//   that second on), which keeps the service's 2000 ms watchdog fed.
//
// Status bits of the library: QEL_STATUS_SOCKETS_OK (set by QelServiceOps),
// QEL_STATUS_COMM_OK, QEL_STATUS_NEW, QEL_STATUS_DLL_VALID and
// QEL_STATUS_DLL_ERROR; every other bit is the service's and is replaced by
// each word received.
//
// There is one monitor per process: its flags, request signal and update lock
// are process-wide. Lock order: mUpdateLockMutex before the status words'
// own locks, the request mutex and the completion mutex; notifications are
// given after unlocking.
//
// Beyond the bare protocol:
// - an exchange while QEL_STATUS_SOCKETS_OK is clear fails (0x23210407), so a
//   connect that failed is retried instead of serving status from a service
//   that never took this client;
// - the link is the connection of the status request channel (4096) that
//   the connect announced the client on (START). That channel takes any
//   reader, so when the service goes, the next one to come up attaches to
//   it without having taken this client. An exchange on a channel that no
//   longer holds the link fails (0x23210407) without polling, and the
//   monitor connects again;
// - the status is current (IsStatusCurrent) only from the first status
//   reply of the link that stands now until that link goes: the call gate
//   judges on nothing else. Each new connection starts without service
//   status (every service bit cleared), so nothing the last service
//   reported survives into the next connection;
// - a failed exchange also completes the waits on it, and a wait for an
//   exchange ends after 15000 ms (0x23210310), so no caller hangs while the
//   service is away;
// - the destructor wakes both threads before joining them, and every pause
//   of the threads ends at a stop, so unloading never hangs;
// - the monitor thread logs its failures but never writes the process's last
//   error, which belongs to the application's calls.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "common/channel/channel_collection.h"
#include "common/runtime/locked_status.h"
#include "common/runtime/qel_error_codes.h"

class QelServiceOps;

inline constexpr QelErrorCode QEL_ERR_EXCHANGE_WITHOUT_SOCKETS = 0x23210407;        // channels not connected
inline constexpr QelErrorCode QEL_ERR_EXCHANGE_WAIT_TIMEOUT = 0x23210310;           // no exchange in 15000 ms

// Waits of the monitor, in milliseconds.
inline constexpr uint32_t QEL_MONITOR_INIT_WAIT_MS = 5000;
inline constexpr uint32_t QEL_MONITOR_VALIDATE_WAIT_MS = 1000;
inline constexpr uint32_t QEL_MONITOR_TIMER_TICK_MS = 100;
inline constexpr uint32_t QEL_MONITOR_RETRY_PAUSE_MS = 1000;
inline constexpr uint32_t QEL_MONITOR_FRESH_MS = 50;
inline constexpr uint32_t QEL_MONITOR_EXCHANGE_WAIT_MS = 15000;

class QelConnectionMonitor {
 public:
  // Clears QEL_STATUS_COMM_OK, QEL_STATUS_DLL_VALID and QEL_STATUS_DLL_ERROR
  // and resets the process-wide flags; starts nothing.
  QelConnectionMonitor(QelChannelCollection& channels, QelServiceOps& ops, QelStatusWord& status,
                       QelDeviceStatus& device);
  // Stops with wake-up and clears QEL_STATUS_DLL_VALID and QEL_STATUS_DLL_ERROR.
  ~QelConnectionMonitor();
  QelConnectionMonitor(const QelConnectionMonitor&) = delete;
  QelConnectionMonitor& operator=(const QelConnectionMonitor&) = delete;

  // Starts the monitor unless it runs, then polls every 100 ms for up to
  // 5000 ms until the service communicates (an Info entry when it does not)
  // or `giveUp` answers true.
  void Init(const std::function<bool()>& giveUp = {});
  // Starts the monitor unless it runs and then demands QEL_STATUS_COMM_OK
  // within 1000 ms (0x23200420).
  void ValidateConnection();
  // Ends the monitor thread (which ends the timer thread). With wake the
  // waiting threads are signalled before the joins.
  void Stop(bool wake = true);

  // Requests one exchange and waits until an exchange that began after the
  // request completes. False when the wait ended without a good exchange
  // (stop, failed exchange, monitor not running); 0x23210310 after 15000 ms.
  bool RequestUpdate();
  // Copies min(bytes / 2, 16) device words, refreshing them first when they
  // are older than 50 ms. False (nothing copied) when the wait for the
  // refresh ended on a stop or without a good exchange.
  bool FetchVhdlStatus(uint16_t* words, uint32_t bytes);
  // The status words carried by a good reply record.
  void UpdateStatusFromMessageReply(uint32_t deviceWord0, uint32_t systemWord);

  // The whole word; with clearNew QEL_STATUS_NEW is cleared after reading.
  uint32_t SystemStatus(bool clearNew);
  bool GetSystemState(uint32_t bit);
  std::string SystemStatusDebugStr() const;
  static std::string SystemStatusDebugStr(uint32_t word);

  bool HasServiceError() const;
  bool HasDllError() const;
  bool IsServiceValid() const;
  bool IsDllValid() const;
  bool IsUsbConnected() const;
  bool IsQelConnected() const;
  bool IsConfigLoaded() const;
  bool IsPowerOn() const;
  bool IsCameraOk() const;
  bool IsHandleOpen() const;
  bool IsStarted() const;
  bool IsSampling() const;
  bool IsBlocked() const;
  bool IsServiceConnected() const;
  bool IsServiceCommunicating() const;
  // True while the word holds the status of the link that stands now: a
  // status reply of the monitor's current connection has been taken, and
  // the status request channel still holds the connection that the client
  // was announced on. False from the moment that connection goes (the
  // service left, or another took the channel), before any exchange fails.
  bool IsStatusCurrent() const;

  // Run a write of the status request or a read of the status reply. A
  // failure with a code is logged and thrown on; any other failure is
  // logged with the socket layer's last error and thrown as that number.
  static void GuardStatusWrite(const std::function<void()>& write);
  static uint32_t GuardStatusRead(const std::function<uint32_t()>& read);

  // True while the monitor thread runs.
  static bool IsRunning() { return mbMonitorInitialized.load(); }
  // Exchanges completed so far, good or failed (for tests and benchmarks).
  uint64_t Exchanges() const;

 private:
  void Start();
  void MonitorThread();
  void TimerThread();
  // Serves requests until the stop request; throws when an exchange fails.
  void Serve();
  // One exchange; the caller holds mUpdateLockMutex.
  void UpdateStatus();
  void ExchangeStatus();
  void WriteStatusRequest(uint32_t word);
  // Reads exactly n bytes, once more after an empty read.
  void ReadStatusPart(uint8_t* dst, uint32_t n, const char* again, const char* timeout, const char* badSize,
                      QelErrorCode sizeCode);
  // Raises a request when due has been reached; returns the completion count
  // at that moment. The caller holds mUpdateLockMutex.
  uint64_t RaiseRequestLocked(uint64_t due, bool* raised);
  // Waits for a completion after `noted`; see RequestUpdate.
  bool AwaitCompletion(uint64_t noted);
  // Marks an exchange as completed and wakes its waiters.
  void SignalCompletion(bool good);
  // The status request channel holds the given connection (0: none).
  bool RequestChannelHolds(uint64_t connection) const;
  // Pauses up to ms or until a stop; false when a stop was requested.
  static bool PauseUnlessStopped(uint32_t ms, const std::atomic<bool>& stop);
  static void WakePauses();

  QelChannelCollection& mChannels;
  QelServiceOps& mOps;
  QelStatusWord& mStatus;
  QelDeviceStatus& mDevice;
  std::thread mMonitorThread;

  mutable std::mutex mCompletionMutex;
  std::condition_variable mCompletionCV;
  uint64_t mCompletions = 0;      // guarded by mCompletionMutex
  uint64_t mGoodCompletions = 0;  // guarded by mCompletionMutex

  std::atomic<uint64_t> mFreshUntilMs{0};
  // Connection counts of the status request channel: the one the last
  // connect announced the client on (0 while not connected), and the one
  // that carried the last good status reply of that link (0: none yet).
  std::atomic<uint64_t> mLinkConnection{0};
  std::atomic<uint64_t> mStatusConnection{0};
  std::thread mTimerThread;

  static std::atomic<bool> mbExitRequest;
  static std::atomic<bool> mbTimerStopRequest;
  static std::atomic<bool> mbMonitorInitialized;
  static std::atomic<bool> mbMonitorRunning;
  static std::atomic<bool> mbTimerPaused;
  static std::atomic<bool> mbStatusRequest;  // written under mRequestMutex
  static std::atomic<bool> mbStatusAvail;    // written under the completion mutex
  static std::atomic<uint64_t> mqwNextTimerTick;
  static std::mutex mRequestMutex;
  static std::condition_variable mRequestCV;
  static std::mutex mUpdateLockMutex;
  // The pauses of both threads (timer tick, retry pause) end at a stop.
  static std::mutex mPauseMutex;
  static std::condition_variable mPauseCV;
};
