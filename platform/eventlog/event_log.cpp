/*
 * Formats an entry as a syslog datagram and sends it over a local socket opened for that entry
 * alone. QelEventLogReport first looks at the shared hook state under its mutex: an installed hook
 * takes the entry, otherwise the socket path is copied and the sending runs without the lock.
 * Failures are dropped silently.
 */
#include "platform/eventlog/event_log.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

struct HookState {
  std::mutex mutex;
  std::string socketPath = "/dev/log";
  QelEventLogHook hook = nullptr;
  void* ctx = nullptr;
};

HookState& State() {
  static auto* s = new HookState;  // never destroyed: errors may be reported at exit
  return *s;
}

int Severity(int type) { return type == QEL_EVENT_ERROR ? 3 : 6; }  // LOG_ERR : LOG_INFO

// Line ends at the tail are removed rather than blanked. The unsigned cast keeps bytes from 0x80
// up, such as UTF-8 text, from counting as control characters.
std::string Sanitised(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return out;
}

}  // namespace

std::string QelEventLogDatagram(std::string_view source, int type, std::string_view text, int facility) {
  char head[64];
  // A daemon error gives 3 * 8 + 3 = 27, a user information entry 1 * 8 + 6 = 14.
  const int pri = facility * 8 + Severity(type);
  std::time_t now = std::time(nullptr);
  std::tm tmv{};
  localtime_r(&now, &tmv);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &tmv);
  std::snprintf(head, sizeof head, "<%d>%s ", pri, stamp);
  std::string out = head;
  out += source;
  out += '[' + std::to_string(::getpid()) + "]: ";
  out += Sanitised(text);
  return out;
}

void QelEventLogReport(std::string_view source, int type, std::string_view text, int facility) {
  std::string path;
  {
    HookState& st = State();
    std::lock_guard<std::mutex> lock(st.mutex);
    if (st.hook != nullptr) {
      // Runs with the mutex held, so a hook must not report an entry or call the setters here: it
      // would lock the same mutex again.
      st.hook(type, std::string(source), Sanitised(text), st.ctx);
      return;
    }
    path = st.socketPath;
  }
  // Register the source: a datagram socket connected to the log socket.
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must leave room for its terminator, which the copy below includes.
  if (path.size() >= sizeof addr.sun_path) {
    ::close(fd);
    return;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    // The send neither waits on a full socket nor raises SIGPIPE.
    const std::string msg = QelEventLogDatagram(source, type, text, facility);
    (void)::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  ::close(fd);
}

void QelEventLogSetSocketPath(const std::string& path) {
  HookState& st = State();
  std::lock_guard<std::mutex> lock(st.mutex);
  st.socketPath = path.empty() ? "/dev/log" : path;
}

void QelEventLogSetHook(QelEventLogHook hook, void* ctx) {
  HookState& st = State();
  std::lock_guard<std::mutex> lock(st.mutex);
  st.hook = hook;
  st.ctx = ctx;
}
