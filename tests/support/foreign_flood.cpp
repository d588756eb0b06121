#include "tests/support/foreign_flood.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "tests/support/loopback_peer.h"
#include "tests/support/other_user.h"

namespace {

using Clock = std::chrono::steady_clock;

// One connection of a connect port at a time.
struct Slot {
  int32_t port = 0;
  int fd = -1;
  bool connecting = false;
  Clock::time_point startedAt{};
};

// A flood of many slots gives up a connect not made within this time.
constexpr auto kGiveUpConnect = std::chrono::milliseconds(2);

// Reads what waits; false once the other end closed or reset the connection.
bool Drain(int fd, uint64_t* bytes) {
  char buffer[4096];
  for (;;) {
    const ssize_t r = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (r > 0) {
      *bytes += static_cast<uint64_t>(r);
      continue;
    }
    if (r < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    return false;
  }
}

// Whether the connection just made (counted) is closed at once.
bool Closes(const PortFlood& flood, const PortFloodCounts& counts) {
  return flood.drop || (!flood.hold && counts.connected % 2 == 1);
}

int RunFlood(const PortFlood& flood, int limitMs, int stopFd, int resultFd) {
  std::vector<int> listeners;
  for (const int32_t port : flood.listen) {
    const int fd = LoopbackListen(port);
    if (fd < 0) return 1;
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    listeners.push_back(fd);
  }
  const char ready = 'r';
  if (::write(resultFd, &ready, 1) != 1) return 2;

  PortFloodCounts counts;
  std::vector<Slot> slots;
  for (const int32_t port : flood.connect) {
    for (int i = 0; i < std::max(flood.slots, 1); ++i) slots.push_back(Slot{port});
  }
  std::vector<int> accepted;
  const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
  while (Clock::now() < end) {
    bool idle = false;   // a connect was refused: a short pause
    bool again = false;  // a slot is free at once: no pause
    for (Slot& slot : slots) {
      if (slot.fd >= 0 && flood.slots > 1 && slot.connecting && Clock::now() - slot.startedAt > kGiveUpConnect) {
        ::close(slot.fd);
        slot.fd = -1;
      }
      if (slot.fd >= 0) continue;
      slot.fd = LoopbackStartConnect(slot.port, &slot.connecting);
      slot.startedAt = Clock::now();
      if (slot.fd < 0) {
        idle = true;  // refused: again after a short pause
        continue;
      }
      if (!slot.connecting) {
        ++counts.connected;
        if (Closes(flood, counts)) {
          ::close(slot.fd);
          slot.fd = -1;
          (flood.drop ? again : idle) = true;
        }
      }
    }
    std::vector<pollfd> fds{{stopFd, POLLIN, 0}};
    for (const int fd : listeners) fds.push_back({fd, POLLIN, 0});
    for (const Slot& slot : slots) fds.push_back({slot.fd, static_cast<short>(slot.connecting ? POLLOUT : POLLIN), 0});
    for (const int fd : accepted) fds.push_back({fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), again ? 0 : idle || flood.slots > 1 ? 1 : 20) < 0 && errno != EINTR) return 3;
    if (fds[0].revents != 0) break;  // stopped
    size_t at = 1;
    for (const int listener : listeners) {
      if (fds[at++].revents == 0) continue;
      for (int fd; (fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
        ++counts.accepted;
        accepted.push_back(fd);
      }
    }
    for (Slot& slot : slots) {
      const short revents = fds[at++].revents;
      if (slot.fd < 0 || revents == 0) continue;
      if (slot.connecting) {
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(slot.fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
          ::close(slot.fd);
          slot.fd = -1;
          continue;
        }
        slot.connecting = false;
        ++counts.connected;
        if (Closes(flood, counts)) {
          ::close(slot.fd);
          slot.fd = -1;
        }
        continue;
      }
      if (!Drain(slot.fd, &counts.bytesRead)) {
        ++counts.closedByPeer;
        ::close(slot.fd);
        slot.fd = -1;
      }
    }
    std::vector<int> open;
    for (const int fd : accepted) {
      const short revents = fds[at++].revents;
      if (revents != 0 && !Drain(fd, &counts.bytesRead)) {
        ::close(fd);
      } else {
        open.push_back(fd);
      }
    }
    accepted = std::move(open);
  }
  return ::write(resultFd, &counts, sizeof counts) == sizeof counts ? 0 : 4;
}

}  // namespace

ForeignFlood::ForeignFlood(uid_t uid, PortFlood flood, int limitMs) {
  int stop[2], result[2];
  if (::pipe2(stop, O_CLOEXEC) != 0) return;
  if (::pipe2(result, O_CLOEXEC) != 0) {
    ::close(stop[0]);
    ::close(stop[1]);
    return;
  }
  mPid = ForkAsUser(uid, [&] {
    ::close(stop[1]);
    ::close(result[0]);
    ::signal(SIGPIPE, SIG_IGN);
    return RunFlood(flood, limitMs, stop[0], result[1]);
  });
  ::close(stop[0]);
  ::close(result[1]);
  mStop = stop[1];
  mResult = result[0];
}

ForeignFlood::~ForeignFlood() {
  if (mPid > 0) {
    ::kill(mPid, SIGKILL);
    WaitForChild(mPid);
  }
  if (mStop >= 0) ::close(mStop);
  if (mResult >= 0) ::close(mResult);
}

bool ForeignFlood::AwaitListening(int limitMs) {
  if (mReady) return true;
  if (mResult < 0) return false;
  pollfd fd{mResult, POLLIN, 0};
  char ready = 0;
  mReady = ::poll(&fd, 1, limitMs) == 1 && ::read(mResult, &ready, 1) == 1 && ready == 'r';
  return mReady;
}

std::optional<PortFloodCounts> ForeignFlood::Stop() {
  if (mStop >= 0) ::close(mStop);
  mStop = -1;
  return Collect();
}

std::optional<PortFloodCounts> ForeignFlood::Finish() { return Collect(); }

std::optional<PortFloodCounts> ForeignFlood::Collect() {
  if (mPid <= 0) return std::nullopt;
  const bool ready = AwaitListening(30000);
  PortFloodCounts counts;
  size_t got = 0;
  while (ready && got < sizeof counts) {
    const ssize_t r = ::read(mResult, reinterpret_cast<char*>(&counts) + got, sizeof counts - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  const int status = WaitForChild(std::exchange(mPid, -1));
  if (mStop >= 0) ::close(mStop);
  mStop = -1;
  if (status != 0 || got != sizeof counts) return std::nullopt;
  return counts;
}
