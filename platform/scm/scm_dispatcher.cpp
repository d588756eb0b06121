// Service side: the dispatcher that a service program runs on its main
// thread, the control-handler registration and the status reports.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/log/platform_log.h"
#include "platform/paths/qel_paths.h"
#include "platform/scm/scm.h"
#include "platform/scm/scm_files.h"
#include "platform/scm/scm_handles.h"
#include "platform/scm/scm_wire.h"
#include "platform/sockets/unix_listener.h"

namespace {

constexpr unsigned kRunDirMode = 0750;
constexpr mode_t kSocketMode = 0660;
constexpr int kRequestWaitMs = 1000;  // a connected client must send at once

// Bytes on the wake pipe.
constexpr char kWakeSignal = 'S';  // SIGTERM or SIGINT: stop the service
constexpr char kWakeStatus = 'R';  // a status report or the end of service main

// What the dispatcher shares with the service's threads.
struct Session {
  std::mutex mutex;
  bool active = false;  // a dispatcher runs in this process
  std::string name;
  uintptr_t generation = 0;  // tells status handles of earlier runs apart
  bool registered = false;
  LPHANDLER_FUNCTION_EX handler = nullptr;
  LPVOID context = nullptr;
  SERVICE_STATUS status{};
  bool mainDone = false;
  DWORD mainError = 0;
  int wakeWrite = -1;
  QelScmStatusHook hook = nullptr;
  void* hookContext = nullptr;
};

// Never destroyed: service threads may report while the process exits.
Session& TheSession() {
  static auto* session = new Session;
  return *session;
}

std::atomic<int> gSignalWakeFd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "used in a signal handler");

void OnStopSignal(int) {
  const int saved = errno;
  const int fd = gSignalWakeFd.load();
  if (fd >= 0) {
    const char c = kWakeSignal;
    [[maybe_unused]] const ssize_t n = ::write(fd, &c, 1);
  }
  errno = saved;
}

void Wake(const Session& s, char reason) {
  if (s.wakeWrite >= 0) {
    // A full pipe already holds a wake-up: the byte may be dropped.
    [[maybe_unused]] const ssize_t n = ::write(s.wakeWrite, &reason, 1);
  }
}

SERVICE_STATUS_HANDLE HandleOf(uintptr_t generation) { return reinterpret_cast<SERVICE_STATUS_HANDLE>(generation); }

std::vector<std::string> StartArguments(const std::string& name) {
  std::vector<std::string> args{name};
  const char* env = std::getenv("QEL_SCM_ARGS");
  if (env == nullptr || env[0] == '\0') return args;
  const std::string text = env;
  size_t pos = 0;
  for (;;) {
    const size_t end = text.find('\n', pos);
    args.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return args;
}

// The answer of the dispatcher itself to a control, before any handler:
// 0 lets the handler decide.
DWORD Admit(const Session& s, DWORD control) {
  if (!s.registered) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  switch (s.status.dwCurrentState) {
    case SERVICE_STOPPED: return ERROR_SERVICE_NOT_ACTIVE;
    case SERVICE_START_PENDING:
    case SERVICE_STOP_PENDING:
    case SERVICE_CONTINUE_PENDING:
    case SERVICE_PAUSE_PENDING: return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    default: break;
  }
  const DWORD accepted = s.status.dwControlsAccepted;
  if (control == SERVICE_CONTROL_STOP) return (accepted & SERVICE_ACCEPT_STOP) ? 0 : ERROR_INVALID_SERVICE_CONTROL;
  if (control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE) {
    return (accepted & SERVICE_ACCEPT_PAUSE_CONTINUE) ? 0 : ERROR_INVALID_SERVICE_CONTROL;
  }
  if (control == SERVICE_CONTROL_INTERROGATE) return 0;
  if (control >= SERVICE_USER_CONTROL_FIRST && control <= SERVICE_USER_CONTROL_LAST) return 0;
  // Shutdown and power events come from the system, never from a caller.
  return ERROR_INVALID_SERVICE_CONTROL;
}

// A start-up step that failed with an errno value. The number alone, which
// is all the dispatcher's caller gets, does not say which of the run files
// could not be made: an Error entry names the step and the file.
DWORD StartFailure(int err, const char* step, const std::string& path) {
  QelPlatformLog(QelPlatformLogLevel::Error, "Service control: unable to " + std::string(step) +
                                                 (path.empty() ? "" : " " + path) + ": " + QelPlatformErrnoText(err));
  return static_cast<DWORD>(err);
}

// One dispatcher run: owns the run files, the socket, the wake pipe, the
// signal handlers and the service-main thread, and gives them all back.
class Dispatcher {
 public:
  explicit Dispatcher(const SERVICE_TABLE_ENTRYA& entry) : mEntry(entry), mName(entry.lpServiceName) {}
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // 0, or the error that stops the dispatcher from starting.
  DWORD Open();
  // Serves controls until the service has stopped; false with the error
  // when service main ended without registering a handler.
  bool Run(DWORD& error);
  // A start that failed once the run files were taken: the last report
  // says stopped, with the error as exit code.
  void ReportFailure(DWORD error);

 private:
  void ServeOne();
  DWORD CallHandler(DWORD control, DWORD eventType);

  const SERVICE_TABLE_ENTRYA& mEntry;
  const std::string mName;
  bool mReported = false;  // the status file is this run's
  int mLockFd = -1;
  int mListenFd = -1;
  int mWake[2] = {-1, -1};
  bool mSignalsSet = false;
  struct sigaction mOldTerm {};
  struct sigaction mOldInt {};
  std::vector<std::string> mArgs;
  std::vector<char*> mArgv;
  std::thread mMain;
};

DWORD Dispatcher::Open() {
  const std::string runDir = ScmRunDir();
  if (const int err = ScmMakeFolder(runDir, kRunDirMode)) return StartFailure(err, "make the run folder", runDir);
  const std::string lockPath = ScmRunFile(mName, ".lock");
  mLockFd = QelOpenNoFollow(lockPath, O_RDWR | O_CREAT, 0640);
  if (mLockFd < 0) return StartFailure(errno, "open the lock file", lockPath);
  if (const DWORD err = ScmTakeRunLock(mLockFd)) {
    // 1056, an instance runs already, says it all; any other is an errno.
    return err == ERROR_SERVICE_ALREADY_RUNNING ? err : StartFailure(static_cast<int>(err), "lock", lockPath);
  }
  Session& s = TheSession();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.status = {SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, 0, 0, 0, 0};
    if (const int err = ScmWriteStatusFile(mName, s.status)) {
      return StartFailure(err, "write the status file", ScmRunFile(mName, ".status"));
    }
    mReported = true;
  }

  const std::string path = ScmRunFile(mName, ".sock");
  mListenFd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (mListenFd < 0) return StartFailure(errno, "make the control socket", path);
  // The lock is ours: a socket file still there was left by a process that
  // has gone, and is replaced. Connecting needs write permission: owner and
  // group may send controls, and no one else at any moment.
  if (const int err = QelListenUnixSocket(mListenFd, path, kSocketMode, 8)) {
    ::close(mListenFd);
    mListenFd = -1;  // the destructor removes only a socket of this run
    return StartFailure(err, "listen on the control socket", path);
  }

  if (::pipe2(mWake, O_CLOEXEC | O_NONBLOCK) != 0) return StartFailure(errno, "make the wake pipe", "");
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.wakeWrite = mWake[1];
  }
  gSignalWakeFd.store(mWake[1]);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, &mOldTerm);
  ::sigaction(SIGINT, &action, &mOldInt);
  mSignalsSet = true;

  mArgs = StartArguments(mName);
  for (auto& arg : mArgs) mArgv.push_back(arg.data());
  mArgv.push_back(nullptr);
  try {
    mMain = std::thread([this] {
      mEntry.lpServiceProc(static_cast<DWORD>(mArgs.size()), mArgv.data());
      const DWORD error = GetLastError();
      Session& session = TheSession();
      std::lock_guard<std::mutex> lock(session.mutex);
      session.mainDone = true;
      session.mainError = error;
      Wake(session, kWakeStatus);
    });
  } catch (const std::system_error& e) {
    return static_cast<DWORD>(e.code().value());
  }
  return 0;
}

Dispatcher::~Dispatcher() {
  if (mSignalsSet) {
    ::sigaction(SIGTERM, &mOldTerm, nullptr);
    ::sigaction(SIGINT, &mOldInt, nullptr);
  }
  gSignalWakeFd.store(-1);
  if (mListenFd >= 0) {
    ::close(mListenFd);
    ::unlink(ScmRunFile(mName, ".sock").c_str());
  }
  // Service main has normally returned long ago (it returns once the
  // service runs); nothing of this run may outlive the dispatcher.
  if (mMain.joinable()) mMain.join();
  Session& s = TheSession();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.wakeWrite = -1;
  }
  for (int fd : mWake) {
    if (fd >= 0) ::close(fd);
  }
  // Releasing the lock last: a query that finds it free reads the final
  // report.
  if (mLockFd >= 0) ::close(mLockFd);
}

DWORD Dispatcher::CallHandler(DWORD control, DWORD eventType) {
  LPHANDLER_FUNCTION_EX handler;
  LPVOID context;
  {
    Session& s = TheSession();
    std::lock_guard<std::mutex> lock(s.mutex);
    handler = s.handler;
    context = s.context;
  }
  // Called without the session lock: the handler reports its status.
  return handler(control, eventType, nullptr, context);
}

void Dispatcher::ServeOne() {
  const int fd = ::accept4(mListenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  pollfd p{fd, POLLIN, 0};
  ScmRequest request{};
  if (::poll(&p, 1, kRequestWaitMs) == 1 &&
      ::recv(fd, &request, sizeof request, 0) == static_cast<ssize_t>(sizeof request) &&
      request.magic == kScmRequestMagic) {
    Session& s = TheSession();
    DWORD rc;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      rc = Admit(s, request.control);
    }
    if (rc == 0) {
      rc = CallHandler(request.control, request.eventType);
      // A handler that does not take a control answers 120; the caller
      // learns that the control is not valid for the service.
      if (rc == ERROR_CALL_NOT_IMPLEMENTED) rc = ERROR_INVALID_SERVICE_CONTROL;
    }
    ScmReply reply{kScmReplyMagic, rc, {}};
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      reply.status = s.status;
    }
    [[maybe_unused]] const ssize_t n = ::send(fd, &reply, sizeof reply, MSG_NOSIGNAL);
  }
  ::close(fd);
}

void Dispatcher::ReportFailure(DWORD error) {
  if (!mReported) return;
  Session& s = TheSession();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.status.dwCurrentState == SERVICE_STOPPED) return;
  s.status = {s.status.dwServiceType, SERVICE_STOPPED, 0, error, 0, 0, 0};
  ScmWriteStatusFile(mName, s.status);
}

bool Dispatcher::Run(DWORD& error) {
  Session& s = TheSession();
  bool stopRequested = false;
  for (;;) {
    bool deliverStop = false;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      if (s.registered && s.status.dwCurrentState == SERVICE_STOPPED) break;
      if (!s.registered && s.mainDone) {
        // Service main gave up before it could take controls.
        error = s.mainError != 0 ? s.mainError : ERROR_SERVICE_REQUEST_TIMEOUT;
        return false;
      }
      // A stop signal that came while the service was starting is kept
      // until the service runs: the signal must still end the process.
      const DWORD state = s.status.dwCurrentState;
      if (stopRequested && s.registered && (state == SERVICE_RUNNING || state == SERVICE_PAUSED)) {
        stopRequested = false;
        deliverStop = (s.status.dwControlsAccepted & SERVICE_ACCEPT_STOP) != 0;
      }
    }
    if (deliverStop) {
      CallHandler(SERVICE_CONTROL_STOP, 0);
      continue;
    }
    pollfd fds[2] = {{mListenFd, POLLIN, 0}, {mWake[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      error = static_cast<DWORD>(errno);
      return false;
    }
    if (fds[1].revents & POLLIN) {
      char bytes[64];
      ssize_t n;
      while ((n = ::read(mWake[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i) stopRequested = stopRequested || bytes[i] == kWakeSignal;
      }
    }
    if (fds[0].revents & POLLIN) ServeOne();
  }
  return true;
}

}  // namespace

BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* serviceTable) {
  if (serviceTable == nullptr) return ScmFail(EINVAL);
  // Only a program started as a service knows its name.
  const char* wanted = std::getenv("QEL_SCM_SERVICE");
  const SERVICE_TABLE_ENTRYA* entry = nullptr;
  for (const SERVICE_TABLE_ENTRYA* e = serviceTable; wanted != nullptr && e->lpServiceName != nullptr; ++e) {
    if (std::strcmp(e->lpServiceName, wanted) == 0 && e->lpServiceProc != nullptr) {
      entry = e;
      break;
    }
  }
  if (entry == nullptr) return ScmFail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  if (!ScmValidName(entry->lpServiceName)) return ScmFail(EINVAL);
  if (const DWORD err = ScmCheckRegistered(entry->lpServiceName)) return ScmFail(err);

  Session& s = TheSession();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.active) return ScmFail(ERROR_SERVICE_ALREADY_RUNNING);
    s.active = true;
    s.name = entry->lpServiceName;
    ++s.generation;
    s.registered = false;
    s.handler = nullptr;
    s.context = nullptr;
    s.mainDone = false;
    s.mainError = 0;
  }
  DWORD error = 0;
  bool ok;
  {
    Dispatcher dispatcher(*entry);
    error = dispatcher.Open();
    ok = error == 0 && dispatcher.Run(error);
    if (!ok) dispatcher.ReportFailure(error);
  }
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.active = false;
    s.registered = false;
    s.handler = nullptr;
  }
  return ok ? 1 : ScmFail(error);
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExA(LPCSTR serviceName, LPHANDLER_FUNCTION_EX handler, LPVOID context) {
  if (handler == nullptr || serviceName == nullptr) {
    SetLastError(EINVAL);
    return nullptr;
  }
  Session& s = TheSession();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.active || s.name != serviceName) {
    SetLastError(ERROR_SERVICE_NOT_IN_EXE);
    return nullptr;
  }
  s.registered = true;
  s.handler = handler;
  s.context = context;
  return HandleOf(s.generation);
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status) {
  if (status == nullptr) return ScmFail(EINVAL);
  Session& s = TheSession();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.active || !s.registered || handle != HandleOf(s.generation)) return ScmFail(EBADF);
  if (status->dwCurrentState < SERVICE_STOPPED || status->dwCurrentState > SERVICE_PAUSED) return ScmFail(EINVAL);
  s.status = *status;
  const int err = ScmWriteStatusFile(s.name, s.status);
  if (s.hook != nullptr) s.hook(s.status, s.hookContext);
  Wake(s, kWakeStatus);
  return err == 0 ? 1 : ScmFail(static_cast<DWORD>(err));
}

void QelScmSetStatusHook(QelScmStatusHook hook, void* context) {
  Session& s = TheSession();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.hook = hook;
  s.hookContext = context;
}
