// open_flood_bench: fresh opens of the device through the client library
// while processes of another user flood loopback ports with connections
// that they close at once, as fast as they can. Not a test: it prints each
// open's result and time, and what the flood did. Needs root (the flood
// runs as a user without an account).
//
//   open_flood_bench [--flooders N] [--opens N] [--ports library|service|all]
//                    [--keep]
//
// library (default): the two ports the library listens on and the service
// connects to (requests, status requests); service: the six ports the
// service listens on and the library connects to; all: the eight. Each
// open is followed by a close and a disconnect, so the next one connects
// anew. With --keep each connection is kept until the other end closes
// it instead, so that the refusing end must look up each one's user.
// QelService runs on the simulated device in a private QEL_ROOT that is
// removed at the end. The process's CPU time over the opens, per flood
// connection, is the library's cost of turning them away (with the
// library's ports flooded).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QelApi.h"
#include "bench/support/cpu_time.h"
#include "common/channel/channel_ids.h"
#include "tests/support/child_process.h"
#include "tests/support/foreign_flood.h"
#include "tests/support/other_user.h"
#include "tests/support/port_block.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_until.h"

namespace {

constexpr int kFloodLimitMs = 600000;
// Connections under way at once per port and flooding process: a connect
// that a full queue holds back (its handshake is retried after 1 s, 3 s,
// ...) does not stop the flood.
constexpr int kSlots = 16;

std::vector<int32_t> FloodedPorts(const std::string& which) {
  std::vector<uint32_t> ids;
  if (which == "library" || which == "all") ids = {QEL_CHANNEL_MSG_REQ, QEL_CHANNEL_ST_REQ};
  if (which == "service" || which == "all") {
    for (const uint32_t id : {QEL_CHANNEL_TD, QEL_CHANNEL_FD, QEL_CHANNEL_REG, QEL_CHANNEL_IMAGE,
                              QEL_CHANNEL_MSG_REPLY, QEL_CHANNEL_ST_REPLY}) {
      ids.push_back(id);
    }
  }
  std::vector<int32_t> ports;
  for (const uint32_t id : ids) ports.push_back(QelChannelPort(id));
  return ports;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int flooders = 4, opens = 10;
  std::string which = "library";
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--keep") {
      keep = true;
      continue;
    }
    if (i + 1 >= argc) break;
    if (flag == "--flooders") flooders = std::max(0, std::atoi(argv[i + 1]));
    if (flag == "--opens") opens = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--ports") which = argv[i + 1];
    ++i;
  }
  if (::geteuid() != 0) {
    std::printf("open_flood_bench needs root: the flood runs as another user\n");
    return 1;
  }
  TempRoot root;
  ::setenv("QEL_ROOT", root.Path().c_str(), 1);
  ::setenv("QEL_FTDI_BACKEND", "sim", 1);
  ::unsetenv("QEL_SCM_SERVICE");
  TestPortBase();
  const std::vector<int32_t> ports = FloodedPorts(which);
  if (ports.empty()) {
    std::printf("--ports is library, service or all\n");
    return 1;
  }
  ChildProcess install(QEL_SERVICE_PROGRAM, {"-install"});
  if (install.Wait() != 0) {
    std::printf("installing the service failed:\n%s\n", install.Output().c_str());
    return 1;
  }
  ::setenv("QEL_SCM_SERVICE", "QelService", 1);
  ChildProcess service(QEL_SERVICE_PROGRAM, {});
  ::unsetenv("QEL_SCM_SERVICE");
  const std::string serviceLog = root.Map("C:\\Program Files\\Orvane\\QelAccess\\Logfiles\\qelsvc.log");
  // Every open is to find the device ready: its configuration loaded.
  if (!WaitUntil([&] { return ReadFileText(serviceLog).find("QEL configuration loaded") != std::string::npos; },
                 60000)) {
    std::printf("the service did not load the device's configuration\n");
    return 1;
  }

  // The flooders start before the library makes any thread (they are forked).
  PortFlood flood;
  flood.connect = ports;
  flood.drop = !keep;
  flood.hold = keep;
  flood.slots = kSlots;
  const uid_t other = UnusedUid();
  std::vector<std::unique_ptr<ForeignFlood>> floods;
  for (int i = 0; i < flooders; ++i) floods.push_back(std::make_unique<ForeignFlood>(other, flood, kFloodLimitMs));
  for (auto& f : floods) {
    if (!f->AwaitListening(30000)) {
      std::printf("a flooding process did not start\n");
      return 1;
    }
  }
  std::printf("%d processes of user %u flood port(s)", flooders, static_cast<unsigned>(other));
  for (const int32_t port : ports) std::printf(" %d", port);
  std::printf(keep ? " (connect, keep until closed)\n" : " (connect, close at once)\n");

  int succeeded = 0;
  std::vector<double> times;
  const double cpuStart = QelProcessCpuSeconds(::getpid());
  for (int i = 1; i <= opens; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const uint32_t code = QelOpen();
    const double seconds = SecondsSince(start);
    times.push_back(seconds);
    if (code == 0) {
      ++succeeded;
      std::printf("open %2d: ok %.2f s\n", i, seconds);
    } else {
      char text[512];
      std::memset(text, 0, sizeof text);
      QelGetLastErrorString(text, sizeof text);
      std::printf("open %2d: 0x%08X %.2f s \"%s\"\n", i, code, seconds, text);
    }
    std::fflush(stdout);
    QelClose();
    Qel00000041();
  }

  const double cpu = QelProcessCpuSeconds(::getpid()) - cpuStart;
  uint64_t connections = 0, bytes = 0;
  bool counted = true;
  // Stopped last first: each flooder holds the stop pipes of those forked
  // before it, which end only once it has gone.
  for (auto f = floods.rbegin(); f != floods.rend(); ++f) {
    const auto counts = (*f)->Stop();
    if (!counts) {
      counted = false;
      continue;
    }
    connections += counts->connected;
    bytes += counts->bytesRead;
  }
  std::sort(times.begin(), times.end());
  std::printf("%d of %d opens succeeded; time min %.2f s, median %.2f s, max %.2f s\n", succeeded, opens,
              times.front(), times[times.size() / 2], times.back());
  std::printf("flood: %llu connections made, %llu bytes read%s\n", static_cast<unsigned long long>(connections),
              static_cast<unsigned long long>(bytes), counted ? "" : " (a flooding process failed)");
  std::printf("this process's CPU over the opens: %.2f s, %.2f us per flood connection\n", cpu,
              connections > 0 ? 1e6 * cpu / static_cast<double>(connections) : 0.0);
  service.Terminate();
  return succeeded == opens ? 0 : 2;
}
