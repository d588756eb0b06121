/*
 * Measures what it costs in CPU to move bytes over plain loopback TCP at given rates, with one
 * sending and one receiving thread per stream. The sender copies chunks out of a ring and paces
 * itself by the clock; the receiver copies what arrives into its own ring until the sender shuts
 * its end down. Each thread leaves its CPU seconds in its Stream, which the caller reads only
 * after joining, then sums and divides by the wall time.
 */
#include "bench/support/channel_floor.h"

#include "bench/support/cpu_time.h"
#include "common/channel/channel_ids.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

namespace {

constexpr size_t kChunk = 2048;
constexpr size_t kRing = QEL_DATA_CHANNEL_BYTES;  // a data channel's ring
constexpr long kPaceNs = 1000000;    // the sender catches up with its rate every 1 ms

// A connected loopback pair: [0] the sending end, [1] the receiving end,
// both non-blocking as the channels' sockets are.
bool ConnectedPair(int fds[2]) {
  // Port 0 in the zeroed address lets the kernel pick a free port; getsockname writes it back into
  // address for the connect below.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bool ok = listener >= 0 && ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listener, 1) == 0 &&
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  fds[0] = fds[1] = -1;
  if (ok) {
    fds[1] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Connects while the socket is still blocking, so success means a finished handshake; the
    // backlog completes it before accept4 runs on this same thread.
    ok = fds[1] >= 0 && ::connect(fds[1], reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  if (ok) {
    fds[0] = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    ok = fds[0] >= 0 && ::fcntl(fds[1], F_SETFL, O_NONBLOCK) == 0;
  }
  // The ends in fds stay open even on failure: the caller closes whichever are not -1.
  if (listener >= 0) ::close(listener);
  return ok;
}

struct Stream {
  double rate = 0;
  int fds[2] = {-1, -1};
  double sendCpu = 0;
  double receiveCpu = 0;
  uint64_t sent = 0;
};

// Sends whole chunks at s.rate for the given time.
void Send(Stream& s, double seconds, std::atomic<bool>& failed) {
  auto ring = std::make_unique<uint8_t[]>(kRing);
  std::memset(ring.get(), 0x5A, kRing);  // mapped in before the clock starts
  uint8_t chunk[kChunk];
  const double cpu0 = QelClockSeconds(CLOCK_THREAD_CPUTIME_ID);
  const double start = QelClockSeconds(CLOCK_MONOTONIC);
  size_t at = 0;
  for (double now = start; now - start < seconds; now = QelClockSeconds(CLOCK_MONOTONIC)) {
    // Due bytes count from the start, not from the last wake-up, so a late sleep is made up in the
    // next round. At 32768000 bytes/s, 1 ms makes 32768 bytes due, which is 16 chunks.
    const auto due = static_cast<uint64_t>(s.rate * (now - start));
    while (s.sent + kChunk <= due) {
      // The copy isn't split at the ring's end, so kRing must be a multiple of kChunk.
      std::memcpy(chunk, ring.get() + at, kChunk);
      at = (at + kChunk) % kRing;
      size_t done = 0;
      while (done < kChunk) {
        const ssize_t r = ::send(s.fds[0], chunk + done, kChunk - done, MSG_NOSIGNAL);
        if (r > 0) {
          done += static_cast<size_t>(r);
        } else if (r < 0 && (errno == EAGAIN || errno == EINTR)) {
          pollfd p{s.fds[0], POLLOUT, 0};
          ::poll(&p, 1, 16);
        } else {
          failed = true;
          return;
        }
      }
      s.sent += kChunk;
    }
    timespec pause{0, kPaceNs};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
  }
  // The shutdown after this gives the receiver its end of stream, which ends its wait without a
  // time-out.
  s.sendCpu = QelClockSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
  ::shutdown(s.fds[0], SHUT_WR);
}

void Receive(Stream& s) {
  auto ring = std::make_unique<uint8_t[]>(kRing);
  std::memset(ring.get(), 0, kRing);
  uint8_t chunk[kChunk];
  const double cpu0 = QelClockSeconds(CLOCK_THREAD_CPUTIME_ID);
  size_t at = 0;
  for (;;) {
    const ssize_t r = ::recv(s.fds[1], chunk, kChunk, 0);
    if (r > 0) {
      const size_t n = static_cast<size_t>(r);
      // A read may be short, so at can be anywhere: 500 bytes before the end, a 2048-byte read
      // puts 500 there and 1548 at the front.
      const size_t first = std::min(n, kRing - at);
      std::memcpy(ring.get() + at, chunk, first);
      std::memcpy(ring.get(), chunk + first, n - first);
      at = (at + n) % kRing;
      continue;
    }
    if (r == 0 || (errno != EAGAIN && errno != EINTR)) break;
    pollfd p{s.fds[1], POLLIN, 0};
    ::poll(&p, 1, -1);
  }
  s.receiveCpu = QelClockSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
}

}  // namespace

QelChannelFloor QelMeasureChannelFloor(const std::vector<double>& streamBytesPerSecond, double seconds) {
  QelChannelFloor floor;
  std::vector<Stream> streams(streamBytesPerSecond.size());
  bool ok = true;
  for (size_t i = 0; i < streams.size(); ++i) {
    streams[i].rate = streamBytesPerSecond[i];
    ok = ConnectedPair(streams[i].fds) && ok;
  }
  std::atomic<bool> failed{false};
  if (ok) {
    std::vector<std::thread> threads;
    const double start = QelClockSeconds(CLOCK_MONOTONIC);
    for (Stream& s : streams) {
      threads.emplace_back([&s] { Receive(s); });
      threads.emplace_back([&s, seconds, &failed] { Send(s, seconds, failed); });
    }
    for (std::thread& t : threads) t.join();
    // Includes ring set-up and draining, so it runs somewhat past the requested seconds.
    floor.seconds = QelClockSeconds(CLOCK_MONOTONIC) - start;
  }
  uint64_t sent = 0;
  for (Stream& s : streams) {
    // Still CPU seconds here; they become fractions of a core below only when floor.ok, and the
    // sum over streams can exceed 1.
    floor.sendCore += s.sendCpu;
    floor.receiveCore += s.receiveCpu;
    sent += s.sent;
    for (int fd : s.fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  floor.ok = ok && !failed.load() && floor.seconds > 0;
  if (floor.ok) {
    floor.sendCore /= floor.seconds;
    floor.receiveCore /= floor.seconds;
    floor.bytesPerSecond = static_cast<double>(sent) / floor.seconds;
  }
  return floor;
}
