// refusal_flood_bench: QelService under a flood of connections of another
// user, for a fixed time. Not a test: it prints figures. Needs root (the
// flood runs as a user without an account).
//
//   refusal_flood_bench [seconds [program]]   default 10 s, this build's
//                                             QelService (another build's
//                                             program to compare)
//
// A client of the service's own user announces itself on plain sockets
// without taking any of the service's channels, so that the service listens
// on every port it writes and connects to the request port; it keeps the
// watchdog fed with status polls. Another user then connects to each of
// those ports over and over (closing every other connection at once, so
// the service sees peers that are there and peers already gone) and
// listens on the request port that the service connects to. It reports:
//   - the connections the other user made and had taken;
//   - the service process's CPU time over the flood, as a fraction of one
//     core and per connection, against the floor: the CPU that a plain
//     loopback listener of this process spends to accept and close the
//     same kind of connection, measured right before;
//   - the lines and bytes the flood added to the service's log, and
//     whether the log still holds "Service started.".
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/cpu_time.h"
#include "bench/support/spawn.h"
#include "tests/support/foreign_flood.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/other_user.h"
#include "tests/support/port_block.h"

namespace {

// Port offsets of the channels (base + offset).
constexpr int32_t kServiceListens[] = {0, 1, 2, 9, 10, 18};
constexpr int32_t kRequestPort = 11;
constexpr int32_t kStatusRequestPort = 19;
constexpr int32_t kStatusReplyPort = 18;
constexpr int32_t kFreePort = 3;  // no channel uses it
constexpr uint32_t kStart = 0x102;
constexpr uint32_t kPing = 0x101;
constexpr size_t kStatusReplyBytes = 36;

bool SendWord(int fd, uint32_t word) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                            static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
  return LoopbackSendWithin(fd, bytes, sizeof bytes, 1000) == sizeof bytes;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

size_t Lines(const std::string& text) {
  size_t n = 0;
  for (const char c : text) n += c == '\n';
  return n;
}

// CPU seconds that a plain listener's thread spends per connection it
// accepts and closes, while another thread connects and closes as the flood
// does: the floor of a refused connection.
double AcceptFloorSeconds(int32_t port, int connections) {
  const int listener = LoopbackListen(port);
  // A deep queue: a connection whose handshake the queue drops waits a
  // second for its retry, which is not what is measured here.
  if (listener < 0 || ::listen(listener, 512) != 0) return -1;
  std::atomic<bool> done{false};
  std::atomic<double> cpu{-1};
  std::atomic<int> accepted{0};
  std::thread acceptor([&] {
    const long tid = static_cast<long>(::syscall(SYS_gettid));
    const double start = QelThreadCpuSeconds(tid);
    for (;;) {
      pollfd fd{listener, POLLIN, 0};
      if (::poll(&fd, 1, 100) == 0) {
        if (done) break;
        continue;
      }
      const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection >= 0) {
        ::close(connection);
        ++accepted;
      }
    }
    cpu = QelThreadCpuSeconds(tid) - start;
  });
  for (int i = 0; i < connections; ++i) {
    const int fd = LoopbackConnect(port, 1000);
    if (fd >= 0) ::close(fd);
  }
  done = true;
  acceptor.join();
  ::close(listener);
  return accepted > 0 ? cpu / accepted : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  const std::string program = argc > 2 ? argv[2] : QEL_SERVICE_PROGRAM;
  if (::geteuid() != 0) {
    std::printf("refusal_flood_bench needs root: the flood runs as another user\n");
    return 1;
  }
  std::string root = (std::filesystem::temp_directory_path() / "qelbench-XXXXXX").string();
  if (::mkdtemp(root.data()) == nullptr) return 1;
  PortBlock ports;
  const int32_t base = ports.Base();
  ::setenv("QEL_ROOT", root.c_str(), 1);
  ::setenv("QEL_PORT_BASE", std::to_string(base).c_str(), 1);
  ::setenv("QEL_FTDI_BACKEND", "none", 1);
  const std::string log = root + "/drives/C/Program Files/Orvane/QelAccess/Logfiles/qelsvc.log";

  int status = 1;
  pid_t service = -1;
  int statusListener = -1, request = -1, reply = -1;
  {
    const pid_t install = QelBenchSpawn(program, {"-install"}, true);
    if (QelBenchWait(install) != 0) {
      std::printf("QelService -install failed\n");
      goto done;
    }
  }
  ::setenv("QEL_SCM_SERVICE", "QelService", 1);
  service = QelBenchSpawn(program, {}, true);
  ::unsetenv("QEL_SCM_SERVICE");

  // The client of the service's own user: it takes the status request
  // port, announces itself and reads its status replies.
  statusListener = LoopbackListen(base + kStatusRequestPort);
  request = statusListener < 0 ? -1 : LoopbackAccept(statusListener, 30000);
  if (request < 0 || !SendWord(request, kStart)) {
    std::printf("the service did not connect to the status request port\n");
    goto done;
  }
  reply = LoopbackConnect(base + kStatusReplyPort, 5000);
  if (reply < 0) {
    std::printf("no status reply connection\n");
    goto done;
  }
  {
    // Every port the service writes is listening once the client is in.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (const int32_t offset : kServiceListens) {
      while (offset != kStatusReplyPort && PortFree(base + offset) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    const double floor = AcceptFloorSeconds(base + kFreePort, 5000);

    std::atomic<bool> polling{true};
    std::thread poller([&] {
      uint8_t answer[kStatusReplyBytes];
      while (polling) {
        SendWord(request, kPing);
        size_t got = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (got < sizeof answer && std::chrono::steady_clock::now() < until) {
          const ssize_t r = ::recv(reply, answer + got, sizeof answer - got, MSG_DONTWAIT);
          if (r > 0) {
            got += static_cast<size_t>(r);
          } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
      }
    });

    const std::string before = ReadText(log);
    PortFlood flood;
    for (const int32_t offset : kServiceListens) flood.connect.push_back(base + offset);
    flood.listen.push_back(base + kRequestPort);
    const double cpuStart = QelProcessCpuSeconds(service);
    const double wallStart = QelClockSeconds(CLOCK_MONOTONIC);
    ForeignFlood flooder(UnusedUid(), flood, static_cast<int>(seconds * 1000));
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const auto counts = flooder.Stop();
    const double wall = QelClockSeconds(CLOCK_MONOTONIC) - wallStart;
    const double cpu = QelProcessCpuSeconds(service) - cpuStart;
    polling = false;
    poller.join();
    const std::string after = ReadText(log);
    if (!counts) {
      std::printf("the flood did not run\n");
      goto done;
    }
    const uint64_t connections = counts->connected + counts->accepted;
    const size_t added = after.size() >= before.size() ? after.size() - before.size() : after.size();
    const size_t lines = after.size() >= before.size() ? Lines(after) - Lines(before) : Lines(after);
    std::printf("flood of %.1f s: %llu connections made to the service's ports, %llu taken from the service\n", wall,
                static_cast<unsigned long long>(counts->connected), static_cast<unsigned long long>(counts->accepted));
    std::printf("service CPU: %.2f s (%.1f %% of a core), %.1f us per connection, %.1f x the accept floor (%.1f us)\n",
                cpu, 100.0 * cpu / wall, 1e6 * cpu / static_cast<double>(connections ? connections : 1),
                cpu / static_cast<double>(connections ? connections : 1) / floor, 1e6 * floor);
    std::printf("service log: %zu lines and %zu bytes added, \"Service started.\" %s\n", lines, added,
                after.find("Service started.") != std::string::npos ? "still there" : "gone");
    status = 0;
  }

done:
  if (reply >= 0) ::close(reply);
  if (request >= 0) ::close(request);
  if (statusListener >= 0) ::close(statusListener);
  if (service > 0) {
    ::kill(service, SIGTERM);
    QelBenchWait(service);
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return status;
}
