// Service control glue: binds the service program to the service control
// manager. The worker thread is created suspended at construction; the
// dispatcher runs on the main thread; the service-main callback registers
// the control handler, reads the start arguments, reports the service
// running and resumes the worker. The control handler turns power events
// and the service's user control codes into codes in a one-slot mailbox
// that the worker takes.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/channel/service_message.h"
#include "platform/scm/scm.h"
#include "service/host/suspended_thread.h"

// User control codes of the service, sent by its command line.
inline constexpr uint32_t QEL_CONTROL_POWER_ON = 136;
inline constexpr uint32_t QEL_CONTROL_POWER_OFF = 137;
inline constexpr uint32_t QEL_CONTROL_FLASH_REFERENCE = 144;
inline constexpr uint32_t QEL_CONTROL_FLASH_DEFAULT = 145;
inline constexpr uint32_t QEL_CONTROL_FLASH_CONFIG = 146;
inline constexpr uint32_t QEL_CONTROL_FLASH_UPGRADE = 147;
inline constexpr uint32_t QEL_CONTROL_FLASH_RESTORE = 148;

class QelServiceHandler {
 public:
  // Mailbox codes besides the user control codes (message codes of the
  // service link): nothing present, power resume, power suspend.
  static constexpr uint32_t kMailboxEmpty = QelMsg::NO_MSG;
  static constexpr uint32_t kApmResume = QelMsg::APMRESUME;
  static constexpr uint32_t kApmSuspend = QelMsg::APMSUSPEND;
  // Startup flash ids.
  static constexpr uint32_t kFlashReference = 100;
  static constexpr uint32_t kFlashMain = 200;

  // Stores the name (at most 31 characters kept) and the initial values,
  // then creates the worker suspended; raises the system error number when
  // it cannot.
  explicit QelServiceHandler(const char* name);
  // Waits for the worker to end (a worker never resumed never runs), so the
  // handler outlives every use the worker makes of it, also after a
  // shutdown reported the service stopped while the worker still ran.
  ~QelServiceHandler();
  QelServiceHandler(const QelServiceHandler&) = delete;
  QelServiceHandler& operator=(const QelServiceHandler&) = delete;

  // Makes `handler` the process's handler and runs the dispatcher until the
  // service has stopped. False when the dispatcher could not start (or the
  // service could not register); the reason is GetLastError().
  static BOOL Connect(QelServiceHandler* handler);

  // The service-main callback (on a thread of the dispatcher).
  static void Begin(DWORD argc, LPSTR* argv);
  // The control handler (on the dispatcher thread).
  static DWORD ControlHandlerEx(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context);
  // The worker thread's entry.
  static uint32_t LaunchThread(void* handler);

  // Start arguments as the control manager passes them (argv[0] is the
  // service name).
  void ParseArgs(DWORD argc, LPSTR* argv);

  // Reports the service start-pending, then running once the worker is
  // resumed. Ports of the service held at that moment (another service on
  // the same port base, another program) or an unusable QEL_PORT_BASE fail
  // the start instead: no client could reach a service without its status
  // port, and one that takes its ports later would serve the clients of
  // another. The failure is logged, kept (StartFailure) and reported as
  // stopped with its system error number as exit code; the worker never
  // runs. A port taken later, while the service runs, is the status
  // thread's to wait out (QelServiceDllInterface).
  void Start();
  void Stop();

  // Why Start refused to start the service: error 0 when it did not.
  struct StartRefusal {
    DWORD error = 0;     // a system error number
    std::string reason;  // in words, naming the port or the variable
  };
  StartRefusal StartFailure() const;
  void Shutdown();

  void SetStatus(DWORD state, DWORD exitCode = 0);
  // Reports the current state again.
  void SetStatus();
  DWORD GetStatus() const { return mState.load(); }

  // Takes the mailbox: true and the code when one was present, else false
  // and 256. Indivisible against a code being put.
  bool MessageAvailable(uint32_t* code);

  bool PowerAtStartup() const { return mPowerAtStartup.load() == 1; }
  uint32_t FlashStartupId() const { return mFlashStartupId.load(); }

  // The process's one handler, set before the dispatcher starts.
  static std::atomic<QelServiceHandler*> s_service;

 private:
  void ParsePowerArgs(DWORD argc, LPSTR* argv);
  void ParseFlashArgs(DWORD argc, LPSTR* argv);
  // Stores and publishes a report; mStatusMutex is held.
  void Report(DWORD state, DWORD exitCode);
  // A later code replaces one not yet taken.
  void PutMessage(uint32_t code) { mMailbox.store(code); }

  char mName[32];
  StartRefusal mStartFailure;  // guarded by mStatusMutex

  mutable std::mutex mStatusMutex;  // one report at a time, in order
  SERVICE_STATUS mStatus;   // guarded by mStatusMutex
  SERVICE_STATUS_HANDLE mStatusHandle = nullptr;  // guarded by mStatusMutex
  DWORD mCheckPoint = 1;                          // guarded by mStatusMutex
  std::atomic<DWORD> mState;  // mStatus.dwCurrentState, read by the worker

  // The code and its present flag in one word: 256 is "nothing present", a
  // value no control puts, so storing and taking are single atomic steps.
  std::atomic<uint32_t> mMailbox{kMailboxEmpty};

  std::atomic<uint32_t> mPowerAtStartup{1};
  std::atomic<uint32_t> mFlashStartupId{kFlashMain};

  // Last member: created once everything it may read is set.
  QelSuspendedThread mWorker;
};
