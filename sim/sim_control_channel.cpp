/*
 * Serves text commands to local clients over a Unix socket, one line in and one answer out. Start
 * prepares the socket and then starts a single thread in Run, which polls the stop pipe, the
 * listening socket and the clients. Receive collects text and runs each complete line on that
 * thread, so a slow command holds up the other clients; Flush sends the answers. A client is not
 * read again until its answers have gone, and is dropped when it takes none of them for the stall
 * limit. The destructor wakes the thread, joins it and removes the socket.
 */
#include "sim/sim_control_channel.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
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

// Has to follow the failing call directly, before another call changes errno.
std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// "/tmp/x" gives "/tmp", "/x" gives "/" and a bare "x" gives ".".
std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

using Clock = std::chrono::steady_clock;

// Bytes taken from a client in one go.
constexpr size_t kReceiveChunk = 4096;

}  // namespace

// Does not close its descriptor itself, so it can move between vectors; Run closes it when it
// drops the client or ends.
struct QelSimControlChannel::Client {
  int fd = -1;
  // Received text not yet ended by a line end.
  std::string pending;
  // Answers not yet taken by the socket, and since when none of them was.
  std::string unsent;
  Clock::time_point stalledSince;
  // Closed once the unsent answers have gone.
  bool closing = false;
};

QelSimControlChannel::QelSimControlChannel(QelSimFtBackend& bus, std::chrono::milliseconds stallLimit)
    : mBus(bus), mStallLimit(stallLimit) {}

QelSimControlChannel::~QelSimControlChannel() {
  mStop.store(true);
  // The byte wakes a poll that may be waiting without a time limit; setting mStop alone would not
  // end that wait.
  if (mWake[1] >= 0) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(mWake[1], &byte, 1);
  }
  // Joined before the descriptors are closed, as the thread still polls them.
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
  // A path as long as sun_path would leave no room for the terminating zero.
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    *error = "control socket path empty or too long";
    return false;
  }
  struct stat st;
  // A socket left at the path may stay, since the rename below replaces it. lstat does not follow
  // links, so a link is refused like a plain file.
  if (::lstat(path.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode)) {
    *error = path + " exists and is not a socket";
    return false;
  }
  // The staging folder lies beside the path because rename cannot cross file systems.
  std::string folder = Folder(path) + "/.qelsim-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) {
    *error = Errno("cannot make a private folder beside " + path);
    return false;
  }
  const std::string staging = folder + "/control";
  // The staging path can be too long where the final one fits: it adds 23 characters to the
  // folder.
  if (staging.size() >= sizeof address.sun_path) {
    ::rmdir(folder.c_str());
    *error = "control socket path too long";
    return false;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    ::rmdir(folder.c_str());
    *error = Errno("socket");
    return false;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, staging.c_str(), staging.size() + 1);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (!ok) *error = Errno("bind " + staging);
  // Mode and listen are settled before the rename, so a client that finds the new socket at the
  // path can connect to it at once.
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
  // After a successful rename the unlink above finds nothing. This lstat sees the socket at its
  // final path, and its inode later tells the destructor whether the path still holds it.
  if (!ok || ::lstat(path.c_str(), &st) != 0 || ::pipe2(mWake, O_CLOEXEC) != 0) {
    if (ok) *error = Errno("control channel set-up");
    ::close(fd);
    return false;
  }
  mPath = path;
  mInode = st.st_ino;
  mListen = fd;
  // Started last, because Run uses mListen and mWake straight away.
  mThread = std::thread([this] { Run(); });
  return true;
}

void QelSimControlChannel::Run() {
  std::vector<Client> clients;
  std::vector<pollfd> fds;
  while (!Stopping()) {
    // Waits for the stop, a connection, commands of clients whose answers
    // have all gone, room for the answers of the others, or the first stall
    // limit to pass.
    fds.assign({{mWake[0], POLLIN, 0}, {mListen, POLLIN, 0}});
    // Without unsent answers there is no limit to watch, and -1 waits until something happens.
    int timeoutMs = -1;
    const Clock::time_point now = Clock::now();
    for (const Client& client : clients) {
      // Not asking for POLLIN while answers are unsent keeps unsent from growing behind a client
      // that does not read.
      const short events = client.unsent.empty() ? (client.closing ? 0 : POLLIN) : POLLOUT;
      fds.push_back({client.fd, events, 0});
      if (client.unsent.empty()) continue;
      // Rounded up, as 0.4 ms cut to 0 would make poll return at once, again and again, until the
      // limit passed.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(client.stalledSince + mStallLimit - now);
      const int leftMs = static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT32_MAX));
      timeoutMs = timeoutMs < 0 ? leftMs : std::min(timeoutMs, leftMs);
    }
    if (::poll(fds.data(), fds.size(), timeoutMs) < 0) {
      if (errno == EINTR) continue;
      LogErrorMessage("Simulator control channel stopped, poll failed:", std::strerror(errno));
      break;
    }
    if (fds[0].revents != 0) break;
    std::vector<Client> kept;
    for (size_t i = 0; i < clients.size(); ++i) {
      Client& client = clients[i];
      // The first two entries are the stop pipe and the listening socket, so client i is at i + 2.
      const short revents = fds[i + 2].revents;
      bool keep = true;
      if (revents & POLLNVAL) keep = false;
      // Hang-up and errors surface in the receive or send that follows.
      if (keep && (revents & (POLLIN | POLLHUP | POLLERR)) && client.unsent.empty() && !client.closing)
        keep = Receive(client);
      // Tried in the same round as the receive, so a short answer usually needs no further poll.
      if (keep && !client.unsent.empty()) keep = Flush(client);
      if (keep && client.closing && client.unsent.empty()) keep = false;
      if (keep && !client.unsent.empty() && Clock::now() - client.stalledSince >= mStallLimit) {
        LogInfoMessage("Simulator control channel: dropping a client that leaves its answers unread");
        keep = false;
      }
      if (keep) {
        kept.push_back(std::move(client));
      } else {
        ::close(client.fd);
      }
    }
    clients = std::move(kept);
    // Comes after the client loop, since a client added earlier would have no entry in fds.
    if (fds[1].revents != 0) Accept(clients);
  }
  for (const Client& client : clients) ::close(client.fd);
}

void QelSimControlChannel::Accept(std::vector<Client>& clients) {
  // One connection a round, the oldest waiting: it was there when the wait
  // ended, and so was the leaving of any client that left before it came,
  // which the round has handled already, making room for it.
  const int fd = ::accept4(mListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;  // it left again
  if (clients.size() >= QEL_SIM_CONTROL_MAX_CLIENTS) {
    static constexpr char kFull[] = "error too many clients\n";
    // One attempt only: the refused client is closed whether or not the text went out.
    [[maybe_unused]] const ssize_t n = ::send(fd, kFull, sizeof kFull - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
    return;
  }
  Client client;
  client.fd = fd;
  clients.push_back(std::move(client));
}

bool QelSimControlChannel::Receive(Client& client) {
  char buffer[kReceiveChunk];
  const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
  // These errors mean only that nothing was there yet, so the client stays.
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  // The peer has finished sending. Run calls this only with nothing unsent, so no answer is lost,
  // but a last line without a line end is not run.
  if (n == 0) return false;
  client.pending.append(buffer, static_cast<size_t>(n));
  size_t begin = 0;
  // One receive may complete several commands; their answers queue up in the same order.
  for (size_t eol; (eol = client.pending.find('\n', begin)) != std::string::npos; begin = eol + 1) {
    client.unsent += QelSimControlCommand(mBus, std::string_view(client.pending).substr(begin, eol - begin));
    client.unsent += '\n';
  }
  client.pending.erase(0, begin);
  // What remains here is the start of one unended line. Its client gets the error and is closed
  // once that has been sent.
  if (client.pending.size() > kMaxLine) {
    client.unsent += "error line too long\n";
    client.pending.clear();
    client.closing = true;
  }
  // Taken after the commands have run, so their running time does not count as a stall.
  client.stalledSince = Clock::now();
  return true;
}

bool QelSimControlChannel::Flush(Client& client) {
  // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE could end the
  // process.
  const ssize_t n = ::send(client.fd, client.unsent.data(), client.unsent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  // The socket may take only a part; the rest waits for POLLOUT, and any progress restarts the
  // stall limit.
  client.unsent.erase(0, static_cast<size_t>(n));
  client.stalledSince = Clock::now();
  return true;
}
