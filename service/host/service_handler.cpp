/*
 * Runs the service's life under the control manager, from registration through start and controls
 * to the stop. The manager's callbacks are static and reach the one handler through s_service, so
 * Connect stores it before the dispatcher runs. Begin registers for controls and stores the start
 * arguments before Start resumes the worker, which therefore finds them set. Status reports pass
 * through Report under mStatusMutex, and the atomic mState carries the state to the worker without
 * that lock.
 */
#include "service/host/service_handler.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/channel/channel_ids.h"
#include "common/channel/listen_port_check.h"
#include "common/runtime/log.h"
#include "service/host/service_thread.h"

std::atomic<QelServiceHandler*> QelServiceHandler::s_service{nullptr};

namespace {

// Controls the service takes: stop, shutdown and power events.
constexpr DWORD kControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_POWEREVENT;

// 144 to 148 are taken as one range, so a flash control added after them must extend it. 138 to
// 143 lie between the two groups and are answered as unknown.
bool IsUserControl(DWORD control) {
  return control == QEL_CONTROL_POWER_ON || control == QEL_CONTROL_POWER_OFF ||
         (control >= QEL_CONTROL_FLASH_REFERENCE && control <= QEL_CONTROL_FLASH_RESTORE);
}

bool Equals(const char* a, const char* b) { return a != nullptr && std::strcmp(a, b) == 0; }

}  // namespace

QelServiceHandler::QelServiceHandler(const char* name)
    : mStatus{SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, kControlsAccepted, 0, 0, 0, 0},
      mState(SERVICE_START_PENDING),
      mWorker(&QelServiceHandler::LaunchThread, this) {
  std::snprintf(mName, sizeof mName, "%s", name != nullptr ? name : "");
}

QelServiceHandler::~QelServiceHandler() {
  mWorker.Join();
  // Cleared only while it still points here: a handler connected in the meantime stays in place.
  QelServiceHandler* self = this;
  s_service.compare_exchange_strong(self, nullptr);
}

BOOL QelServiceHandler::Connect(QelServiceHandler* handler) {
  s_service.store(handler);
  // The table points at the handler's own name buffer, so the handler must outlive the
  // dispatcher's run.
  SERVICE_TABLE_ENTRYA table[] = {{handler->mName, &QelServiceHandler::Begin}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherA(table);
}

void QelServiceHandler::Begin(DWORD argc, LPSTR* argv) {
  QelServiceHandler* self = s_service.load();
  if (self == nullptr) return;
  SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerExA(self->mName, &QelServiceHandler::ControlHandlerEx, nullptr);
  if (handle == nullptr) {
    // Returning with the registration's error as this thread's last error
    // ends the dispatcher with it: Connect fails and the program ends, as
    // it must, without an exception escaping a thread.
    return;
  }
  {
    std::lock_guard<std::mutex> lock(self->mStatusMutex);
    self->mStatusHandle = handle;
  }
  self->ParseArgs(argc, argv);
  self->Start();
}

// Answering 0 to a user control or to a suspend or resume event says that its code is in the
// mailbox, not that the worker has acted on it. Other power events are answered 0 and dropped. A
// stop holds the calling thread until the worker has ended.
DWORD QelServiceHandler::ControlHandlerEx(DWORD control, DWORD eventType, LPVOID /*eventData*/, LPVOID /*context*/) {
  QelServiceHandler* self = s_service.load();
  if (self == nullptr) return ERROR_CALL_NOT_IMPLEMENTED;
  switch (control) {
    case SERVICE_CONTROL_STOP: self->Stop(); return 0;
    case SERVICE_CONTROL_INTERROGATE: self->SetStatus(); return 0;
    case SERVICE_CONTROL_SHUTDOWN: self->Shutdown(); return 0;
    case SERVICE_CONTROL_POWEREVENT:
      if (eventType == PBT_APMSUSPEND) self->PutMessage(kApmSuspend);
      if (eventType == PBT_APMRESUMESUSPEND) self->PutMessage(kApmResume);
      return 0;
    default: break;
  }
  if (IsUserControl(control)) {
    self->PutMessage(control);
    return 0;
  }
  LogErrorMessage("Unknown control message sent to service: code=", control);
  return ERROR_CALL_NOT_IMPLEMENTED;
}

uint32_t QelServiceHandler::LaunchThread(void* handler) {
  std::unique_ptr<QelServiceThread> worker;
  try {
    worker = std::make_unique<QelServiceThread>(static_cast<QelServiceHandler*>(handler));
    worker->Run();
  } catch (...) {
    // Copied before logging, which may itself change errno.
    const int error = errno;
    LogErrorMessage("Exception in Run: GetLastError returns:", error);
  }
  worker.reset();
  return 0;
}

void QelServiceHandler::ParseArgs(DWORD argc, LPSTR* argv) {
  if (argc < 2 || argv == nullptr) return;
  if (Equals(argv[1], "power")) ParsePowerArgs(argc, argv);
  if (Equals(argv[1], "flash")) ParseFlashArgs(argc, argv);
}

void QelServiceHandler::ParsePowerArgs(DWORD argc, LPSTR* argv) {
  if (argc < 3) return;
  const char* value = argv[2];
  // Values match by exact case: "off" stores 0, while "Off" matches neither list and keeps the
  // initial 1.
  if (Equals(value, "on") || Equals(value, "ON") || Equals(value, "1")) mPowerAtStartup.store(1);
  if (Equals(value, "off") || Equals(value, "OFF") || Equals(value, "0")) mPowerAtStartup.store(0);
}

void QelServiceHandler::ParseFlashArgs(DWORD argc, LPSTR* argv) {
  // Main unless the value names the reference, so "flash" without a value also gives 200.
  mFlashStartupId.store(kFlashMain);
  if (argc >= 3 && (Equals(argv[2], "reference") || Equals(argv[2], "ref"))) mFlashStartupId.store(kFlashReference);
}

void QelServiceHandler::Start() {
  try {
    SetStatus(SERVICE_START_PENDING);
    const QelListenPortCheck ports = QelCheckListenPorts(QEL_SIDE_SERVICE);
    if (ports.error != 0) {
      {
        // The lock ends with this block because SetStatus takes the same mutex, which is not
        // recursive: still held, it would deadlock.
        std::lock_guard<std::mutex> lock(mStatusMutex);
        mStartFailure = {ports.error, ports.reason};
      }
      LogErrorMessage("Service Start error: " + ports.reason, ports.error);
      // Under the failure actions flag that the installer sets, a stop with an error exit code
      // counts as a failure, so the restart actions apply to it.
      SetStatus(SERVICE_STOPPED, ports.error);
      return;
    }
    mWorker.Resume();
    // Reported only once Resume has returned; an exception from it goes to the handlers below,
    // which report stopped.
    SetStatus(SERVICE_RUNNING);
    LogSystemMessage("Service started.");
  } catch (QelErrorCode e) {
    LogErrorMessageQelError("Service Start error", e);
    SetStatus(SERVICE_STOPPED, e);
  } catch (...) {
    LogErrorMessageSystem("Service failed to start", static_cast<uint32_t>(errno));
    SetStatus(SERVICE_STOPPED);
  }
}

QelServiceHandler::StartRefusal QelServiceHandler::StartFailure() const {
  std::lock_guard<std::mutex> lock(mStatusMutex);
  return mStartFailure;
}

void QelServiceHandler::Stop() {
  const DWORD previous = GetStatus();
  try {
    // Must come before the join: a worker that still reads running would stay in its loops, and
    // the join would wait for it without end.
    SetStatus(SERVICE_STOP_PENDING);
    // The worker leaves its loops once the state is no longer running.
    mWorker.Join();
    LogSystemMessage("Service stopped.");
    SetStatus(SERVICE_STOPPED);
  } catch (QelErrorCode e) {
    LogErrorMessageQelError("Service Stop error", e);
    SetStatus(previous);
  } catch (...) {
    LogErrorMessageSystem("Service failed to stop", static_cast<uint32_t>(errno));
    SetStatus(previous);
  }
}

void QelServiceHandler::Shutdown() {
  // Stopped at once; the worker ends on its own and the destructor waits
  // for it.
  try {
    SetStatus(SERVICE_STOPPED);
  } catch (QelErrorCode e) {
    LogErrorMessageQelError("Service Shutdown failure", e);
  } catch (...) {
    LogErrorMessageSystem("Service failed to shut down", static_cast<uint32_t>(errno));
  }
}

void QelServiceHandler::SetStatus(DWORD state, DWORD exitCode) {
  std::lock_guard<std::mutex> lock(mStatusMutex);
  Report(state, exitCode);
}

void QelServiceHandler::SetStatus() {
  // Under one lock with the read, so a report made meanwhile is not undone.
  std::lock_guard<std::mutex> lock(mStatusMutex);
  Report(mStatus.dwCurrentState, mStatus.dwWin32ExitCode);
}

// The checkpoint does not start over between pending phases: a first start-pending report carries
// 1, running 0, and a stop-pending after that 2. An interrogation during a pending phase also
// takes the next number. mState is stored under the same lock, so it follows the order of the
// reports.
void QelServiceHandler::Report(DWORD state, DWORD exitCode) {
  mStatus.dwCurrentState = state;
  mStatus.dwWin32ExitCode = exitCode;
  mStatus.dwWaitHint = 0;
  // Pending reports count up; running and stopped carry 0.
  mStatus.dwCheckPoint = (state == SERVICE_RUNNING || state == SERVICE_STOPPED) ? 0 : mCheckPoint++;
  mState.store(state);
  SERVICE_STATUS report = mStatus;
  // Without a registered handler (a handler driven outside the dispatcher)
  // the report has nowhere to go; the state above is what the worker reads.
  SetServiceStatus(mStatusHandle, &report);
}

// A null pointer still empties the slot: the caller learns that a code was there, and the code
// itself is dropped.
bool QelServiceHandler::MessageAvailable(uint32_t* code) {
  const uint32_t taken = mMailbox.exchange(kMailboxEmpty);
  if (code != nullptr) *code = taken;
  return taken != kMailboxEmpty;
}
