#include "sim/sim_control_channel.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/runtime/log.h"
#include "sim/sim_control_commands.h"

namespace {

// An inject of 64 KB is 128 K hex digits.
constexpr size_t kMaxLine = 140000;

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool SendAll(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

QelSimControlChannel::QelSimControlChannel(QelSimFtBackend& bus) : mBus(bus) {}

QelSimControlChannel::~QelSimControlChannel() {
  mStop.store(true);
  if (mWake[1] >= 0) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(mWake[1], &byte, 1);
  }
  if (mThread.joinable()) mThread.join();
  if (mListen >= 0) {
    ::close(mListen);
    // Remove the socket only while it is still ours.
    struct stat st;
    if (::lstat(mPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == mInode) ::unlink(mPath.c_str());
  }
  for (int fd : mWake)
    if (fd >= 0) ::close(fd);
}

bool QelSimControlChannel::Start(const std::string& path, std::string* error) {
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    *error = "control socket path empty or too long";
    return false;
  }
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode)) {
    *error = path + " exists and is not a socket";
    return false;
  }
  std::string folder = Folder(path) + "/.qelsim-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) {
    *error = Errno("cannot make a private folder beside " + path);
    return false;
  }
  const std::string staging = folder + "/control";
  if (staging.size() >= sizeof address.sun_path) {
    ::rmdir(folder.c_str());
    *error = "control socket path too long";
    return false;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ::rmdir(folder.c_str());
    *error = Errno("socket");
    return false;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, staging.c_str(), staging.size() + 1);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (!ok) *error = Errno("bind " + staging);
  if (ok && ::chmod(staging.c_str(), 0600) != 0) {
    ok = false;
    *error = Errno("chmod " + staging);
  }
  if (ok && ::listen(fd, 4) != 0) {
    ok = false;
    *error = Errno("listen");
  }
  if (ok && ::rename(staging.c_str(), path.c_str()) != 0) {
    ok = false;
    *error = Errno("rename to " + path);
  }
  ::unlink(staging.c_str());
  ::rmdir(folder.c_str());
  if (!ok || ::lstat(path.c_str(), &st) != 0 || ::pipe2(mWake, O_CLOEXEC) != 0) {
    if (ok) *error = Errno("control channel set-up");
    ::close(fd);
    return false;
  }
  mPath = path;
  mInode = st.st_ino;
  mListen = fd;
  mThread = std::thread([this] { Run(); });
  return true;
}

void QelSimControlChannel::Run() {
  while (!Stopping()) {
    pollfd fds[2] = {{mListen, POLLIN, 0}, {mWake[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      LogErrorMessage("Simulator control channel stopped, poll failed:", std::strerror(errno));
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int client = ::accept4(mListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    Serve(client);
    ::close(client);
  }
}

void QelSimControlChannel::Serve(int client) {
  std::string pending;
  char buffer[4096];
  while (!Stopping()) {
    pollfd fds[2] = {{client, POLLIN, 0}, {mWake[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    pending.append(buffer, static_cast<size_t>(n));
    size_t eol;
    while ((eol = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, eol);
      pending.erase(0, eol + 1);
      if (!SendAll(client, QelSimControlCommand(mBus, line) + "\n")) return;
    }
    if (pending.size() > kMaxLine) {
      SendAll(client, "error line too long\n");
      return;
    }
  }
}
