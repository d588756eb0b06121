// Manager-side calls on a service instance: sending a control to its
// dispatcher and reading its published status.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/scm/scm.h"
#include "platform/scm/scm_files.h"
#include "platform/scm/scm_handles.h"
#include "platform/scm/scm_wire.h"

namespace {

constexpr int kControlTimeoutMs = 30000;

// The access right a control needs; 0 for controls the dispatcher refuses
// anyway.
DWORD AccessForControl(DWORD control) {
  if (control == SERVICE_CONTROL_STOP) return SERVICE_STOP;
  if (control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE) return SERVICE_PAUSE_CONTINUE;
  if (control == SERVICE_CONTROL_INTERROGATE) return SERVICE_INTERROGATE;
  if (control >= SERVICE_USER_CONTROL_FIRST && control <= SERVICE_USER_CONTROL_LAST) return SERVICE_USER_DEFINED_CONTROL;
  return 0;
}

// Waits until fd is readable. 0, ETIMEDOUT or errno.
int WaitReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int n = ::poll(&p, 1, timeoutMs);
    if (n > 0) return 0;
    if (n == 0) return ETIMEDOUT;
    // A signal restarts the whole wait; the limit is generous anyway.
    if (errno != EINTR) return errno;
  }
}

class Socket {
 public:
  Socket() : mFd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (mFd >= 0) ::close(mFd);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int Fd() const { return mFd; }

 private:
  int mFd;
};

}  // namespace

BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
  QelScmHandle h;
  if (!ScmLookupHandle(service, true, h)) return 0;
  if (status == nullptr) return ScmFail(EINVAL);
  const DWORD needed = AccessForControl(control);
  if ((h.access & needed) != needed) return ScmFail(EACCES);

  // A stopping service's dispatcher thread is inside its handler until the
  // service's work has ended; a control cannot be taken meanwhile, so it is
  // refused from the published status instead of waiting for that thread.
  SERVICE_STATUS published{};
  if (ScmReadStatusFile(h.name, published) && published.dwCurrentState == SERVICE_STOP_PENDING &&
      ScmDispatcherAlive(h.name)) {
    *status = published;
    return ScmFail(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  }

  sockaddr_un address;
  if (const int err = ScmSocketAddress(ScmRunFile(h.name, ".sock"), address)) return ScmFail(static_cast<DWORD>(err));
  Socket socket;
  if (socket.Fd() < 0) return ScmFail(static_cast<DWORD>(errno));
  if (::connect(socket.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // No socket, or one left behind by a process that is gone.
    if (errno == ENOENT || errno == ECONNREFUSED) return ScmFail(ERROR_SERVICE_NOT_ACTIVE);
    return ScmFail(static_cast<DWORD>(errno));
  }
  const ScmRequest request{kScmRequestMagic, control, 0};
  if (::send(socket.Fd(), &request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request)) {
    return ScmFail(ERROR_SERVICE_NOT_ACTIVE);
  }
  // The dispatcher answers after the handler has returned; STOP returns
  // only once the service's work has ended.
  const int wait = WaitReadable(socket.Fd(), kControlTimeoutMs);
  if (wait == ETIMEDOUT) return ScmFail(ERROR_SERVICE_REQUEST_TIMEOUT);
  if (wait != 0) return ScmFail(static_cast<DWORD>(wait));
  ScmReply reply{};
  const ssize_t n = ::recv(socket.Fd(), &reply, sizeof reply, 0);
  // A dispatcher that closes without an answer has gone away.
  if (n != static_cast<ssize_t>(sizeof reply) || reply.magic != kScmReplyMagic) return ScmFail(ERROR_SERVICE_NOT_ACTIVE);
  *status = reply.status;
  if (reply.rc != 0) return ScmFail(reply.rc);
  return 1;
}

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
  QelScmHandle h;
  if (!ScmLookupHandle(service, true, h)) return 0;
  if ((h.access & SERVICE_QUERY_STATUS) == 0) return ScmFail(EACCES);
  if (status == nullptr) return ScmFail(EINVAL);
  // A dispatcher takes its lock before its first report and writes its last
  // report before it lets the lock go: a report other than stopped without
  // the lock held is a process that ended without reporting.
  bool alive = ScmDispatcherAlive(h.name);
  SERVICE_STATUS st{SERVICE_WIN32_OWN_PROCESS, alive ? SERVICE_START_PENDING : SERVICE_STOPPED, 0, 0, 0, 0, 0};
  const bool reported = ScmReadStatusFile(h.name, st);
  if (!alive && reported && st.dwCurrentState != SERVICE_STOPPED) alive = ScmDispatcherAlive(h.name);
  if (!alive) {
    const DWORD exitCode = !reported ? 0 : st.dwCurrentState == SERVICE_STOPPED ? st.dwWin32ExitCode : ERROR_PROCESS_ABORTED;
    const DWORD specific = reported && st.dwCurrentState == SERVICE_STOPPED ? st.dwServiceSpecificExitCode : 0;
    st = {st.dwServiceType, SERVICE_STOPPED, 0, exitCode, specific, 0, 0};
  }
  *status = st;
  return 1;
}
