// service_bench: QelService at full rate on the simulated hardware, read by
// an application through the client library, for a fixed time per block
// size. Not a test: it prints figures.
//
//   service_bench [seconds [runs]]      default 30 s per block size, 3 runs
//
// For 64 microphones at 128000 samples/s, TD and FD with overlap, TD and FD
// logs on, blocks of 2048 and then 256 in every run, it reports:
//   - the channel floor of the same run, measured right before each pass:
//     the 98.3 MB/s of TD and FD moved over plain loopback pairs in
//     2048-byte sends and receives (bench/support/channel_floor.h), the
//     sending side's and the receiving side's CPU as fractions of a core;
//   - the service process's CPU time as a fraction of one core (user and
//     system time from /proc) and as a ratio to the sending floor, counted
//     from the first frame read to the end of reading (before the stop
//     command), so the device's bring-up is not in it; the simulated
//     device runs inside the service on its driver calls, so the figure
//     includes it: bench_sim_stream gives the simulator's own share at the
//     same settings;
//   - TD frames lost (gaps in the ramp's frame numbers), frames the device
//     emitted that were not read by the stop, and frames the device dropped;
//   - the largest device FIFO fill seen, in percent of the FIFO;
//   - the blocked and overflow bits as the application saw them just before
//     the stop, the read latency p50 and p99, and this process's (the client
//     library's, with the application's reading loop) CPU time as a fraction
//     of one core and as a ratio to the receiving floor, over the same time;
// and at the end, per block size, the minimum, median and maximum of each
// figure over the runs.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "QelApi.h"
#include "bench/support/channel_floor.h"
#include "bench/support/cpu_time.h"
#include "bench/support/spawn.h"
#include "tests/support/port_block.h"

namespace {

constexpr uint32_t kMicrophones = 64;
constexpr uint32_t kRate = 128000;
constexpr uint32_t kFifoBytes = 4u << 20;
constexpr uint32_t kRegisterRateFamily = 72;
// TD, and FD with overlap (two FD frames of the TD frame's size per frame).
constexpr double kTdBytesPerSecond = 4.0 * kMicrophones * kRate;
constexpr double kFloorSecondsMax = 10;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// One command to the simulator's control socket; its answer line ("" when
// the socket cannot be reached).
std::string SimAsk(const std::string& socketPath, const std::string& line) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  std::string answer;
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    const std::string out = line + "\n";
    if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size())) {
      char c = 0;
      while (::recv(fd, &c, 1, 0) == 1 && c != '\n') answer += c;
    }
  }
  if (fd >= 0) ::close(fd);
  return answer;
}

std::optional<uint64_t> Value(const std::string& answer, const std::string& key) {
  const size_t at = answer.find(" " + key + "=");
  if (at == std::string::npos) return std::nullopt;
  return std::strtoull(answer.c_str() + at + key.size() + 2, nullptr, 10);
}

struct PassResult {
  double wall = 0;            // first frame read to the end of reading
  QelChannelFloor floor;
  double serviceCpu = 0;
  uint64_t tdFrames = 0;
  uint64_t fdFrames = 0;
  uint64_t gaps = 0;          // frames missing between received ones
  uint64_t emitted = 0;       // frames the device emitted
  uint64_t dropped = 0;       // frames the device dropped
  uint64_t fifoMaxBytes = 0;
  uint32_t blocked = 0;       // the application's view of the status bits
  uint32_t overflow = 0;
  double libraryCpu = 0;      // this process's CPU seconds
  double readP50 = 0;         // seconds per QelReadFrames call
  double readP99 = 0;
  bool ok = false;
};

// Frame number of a ramp frame: bits 20..30 of its first sample.
uint32_t FrameNumber(const int32_t* frame) { return static_cast<uint32_t>(frame[0]) >> 20 & 0x7FF; }

PassResult ServicePass(pid_t service, const std::string& control, uint32_t block, double seconds) {
  PassResult r;
  // Rate family 2: 128000, 102400, 64000 and 51200 samples/s.
  uint32_t code = Qel00000003(kRegisterRateFamily, 2);
  if (code == 0) code = QelSetSampleRate(kRate);
  if (code == 0) code = QelSetBlockSize(block);
  if (code == 0) code = QelSetTimeDomainEnabled(1);
  if (code == 0) code = QelSetFrequencyDomainEnabled(1);
  if (code == 0) code = QelSetFrequencyDomainOverlapEnabled(1);
  if (code == 0) code = QelStartTimeDomainLogging();
  if (code == 0) code = QelStartFrequencyDomainLogging();
  uint32_t mics = 0;
  if (code == 0) code = QelGetMicrophoneCount(&mics);
  if (code != 0 || mics != kMicrophones) {
    std::printf("settings failed: 0x%08X (%u microphones)\n", code, mics);
    return r;
  }
  const std::string before = SimAsk(control, "stats 0");
  const uint64_t emittedBefore = Value(before, "frames_emitted").value_or(0);
  const uint64_t droppedBefore = Value(before, "frames_dropped").value_or(0);

  std::atomic<bool> done{false};
  std::atomic<uint64_t> fifoMax{0};
  std::thread watcher([&] {
    while (!done.load()) {
      const uint64_t fifo = Value(SimAsk(control, "stats 0"), "fifo_bytes").value_or(0);
      if (fifo > fifoMax.load()) fifoMax.store(fifo);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });

  const uint32_t frameValues = mics * block;
  // Reads well below the 24 MiB of a data channel: 4 MB of TD per read.
  const uint32_t framesPerRead = std::max<uint32_t>(1, 16384 / block);
  std::vector<int32_t> td(static_cast<size_t>(framesPerRead) * frameValues);
  // With overlap every TD frame gives two FD frames.
  std::vector<float> fd(2 * td.size());
  std::optional<uint32_t> next;
  std::vector<double> latencies;
  latencies.reserve(1 << 16);
  double cpu0 = 0;
  double ownCpu0 = 0;
  auto counted = Clock::now();
  bool counting = false;
  const auto start = Clock::now();
  code = QelStart();
  while (code == 0 && Seconds(Clock::now() - start) < seconds) {
    uint32_t tdRead = 0;
    uint32_t fdRead = 0;
    const auto before = Clock::now();
    code = QelReadFrames(td.data(), fd.data(), static_cast<uint32_t>(td.size()), static_cast<uint32_t>(fd.size()),
                         &tdRead, &fdRead, 0, 1);
    latencies.push_back(Seconds(Clock::now() - before));
    if (!counting && tdRead > 0) {
      // Acquiring from here: the start command and the device's bring-up
      // are behind.
      cpu0 = QelProcessCpuSeconds(service);
      ownCpu0 = QelClockSeconds(CLOCK_PROCESS_CPUTIME_ID);
      counted = Clock::now();
      counting = true;
    }
    for (uint32_t f = 0; f < tdRead; ++f) {
      const uint32_t number = FrameNumber(td.data() + static_cast<size_t>(f) * frameValues);
      if (next && number != *next) r.gaps += (number - *next) & 0x7FF;
      next = (number + 1) & 0x7FF;
    }
    r.tdFrames += tdRead;
    r.fdFrames += fdRead;
  }
  if (counting) {
    r.wall = Seconds(Clock::now() - counted);
    r.serviceCpu = QelProcessCpuSeconds(service) - cpu0;
    r.libraryCpu = QelClockSeconds(CLOCK_PROCESS_CPUTIME_ID) - ownCpu0;
  }
  r.blocked = Qel000000A6();
  r.overflow = Qel000000A7();
  const uint32_t stop = QelStop();
  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double q) {
    return latencies.empty() ? 0.0 : latencies[std::min(latencies.size() - 1, static_cast<size_t>(q * latencies.size()))];
  };
  r.readP50 = at(0.5);
  r.readP99 = at(0.99);
  done.store(true);
  watcher.join();
  QelStopLogging();
  const std::string stats = SimAsk(control, "stats 0");
  r.emitted = Value(stats, "frames_emitted").value_or(0) - emittedBefore;
  r.dropped = Value(stats, "frames_dropped").value_or(0) - droppedBefore;
  r.fifoMaxBytes = fifoMax.load();
  r.ok = code == 0 && stop == 0;
  if (!r.ok) std::printf("acquisition failed: read 0x%08X, stop 0x%08X\n", code, stop);
  return r;
}


double Core(const PassResult& r) { return r.serviceCpu / r.wall; }
double LibraryCore(const PassResult& r) { return r.libraryCpu / r.wall; }
double FifoPercent(const PassResult& r) { return 100.0 * static_cast<double>(r.fifoMaxBytes) / kFifoBytes; }

void PrintPass(int run, uint32_t block, const PassResult& r) {
  // Frames the device emitted that were not read: lost, or still on their
  // way when the application stopped reading.
  const uint64_t unread = r.emitted > r.tdFrames ? r.emitted - r.tdFrames : 0;
  std::printf(
      "run %d, block %4u: floor send %.3f, receive %.3f of a core (%.1f MB/s); service %.3f of a core = %.2f x the "
      "sending floor (simulator included); library %.3f = %.2f x the receiving floor; over %.1f s acquiring; TD "
      "frames %llu, FD frames %llu, frames lost %llu, emitted but unread at the stop %llu, dropped by the device "
      "%llu; device FIFO at most %.2f %%; at the stop blocked %u, overflow %u; read p50 %.2f ms, p99 %.2f ms\n",
      run, block, r.floor.sendCore, r.floor.receiveCore, r.floor.bytesPerSecond / 1e6, Core(r),
      Core(r) / r.floor.sendCore, LibraryCore(r), LibraryCore(r) / r.floor.receiveCore, r.wall,
      static_cast<unsigned long long>(r.tdFrames), static_cast<unsigned long long>(r.fdFrames),
      static_cast<unsigned long long>(r.gaps), static_cast<unsigned long long>(unread),
      static_cast<unsigned long long>(r.dropped), FifoPercent(r), r.blocked, r.overflow, 1e3 * r.readP50,
      1e3 * r.readP99);
  std::fflush(stdout);
}

// Minimum, median and maximum of one figure over the runs of a block size.
void PrintSpread(const char* name, std::vector<double> values, const char* format) {
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  const double median = values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
  std::printf("  %-34s", name);
  for (const double v : {values.front(), median, values.back()}) std::printf(format, v);
  std::printf("\n");
}

void PrintSummary(const std::map<uint32_t, std::vector<PassResult>>& results) {
  for (const auto& [block, passes] : results) {
    std::printf("\nblock %u, %zu runs: %12s %12s %12s\n", block, passes.size(), "min", "median", "max");
    const auto figure = [&](const char* name, const char* format, auto get) {
      std::vector<double> values;
      for (const PassResult& r : passes) values.push_back(get(r));
      PrintSpread(name, values, format);
    };
    figure("sending floor, core", " %12.3f", [](const PassResult& r) { return r.floor.sendCore; });
    figure("receiving floor, core", " %12.3f", [](const PassResult& r) { return r.floor.receiveCore; });
    figure("service, core", " %12.3f", [](const PassResult& r) { return Core(r); });
    figure("service / sending floor", " %12.2f", [](const PassResult& r) { return Core(r) / r.floor.sendCore; });
    figure("library, core", " %12.3f", [](const PassResult& r) { return LibraryCore(r); });
    figure("library / receiving floor", " %12.2f",
           [](const PassResult& r) { return LibraryCore(r) / r.floor.receiveCore; });
    figure("device FIFO peak, %", " %12.2f", [](const PassResult& r) { return FifoPercent(r); });
    figure("frames lost", " %12.0f", [](const PassResult& r) { return static_cast<double>(r.gaps + r.dropped); });
  }
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  std::string root = (std::filesystem::temp_directory_path() / "qelbench-XXXXXX").string();
  if (::mkdtemp(root.data()) == nullptr) return 1;
  PortBlock ports;
  ::setenv("QEL_ROOT", root.c_str(), 1);
  ::setenv("QEL_PORT_BASE", std::to_string(ports.Base()).c_str(), 1);
  ::setenv("QEL_FTDI_BACKEND", "sim", 1);
  const std::string control = root + "/sim.sock";
  ::setenv("QEL_SIM_CONTROL", control.c_str(), 1);
  const std::string simConfig = root + "/sim.conf";
  // Hardware type 6: the 64-microphone array of the 128 kHz family.
  std::ofstream(simConfig) << "[device.1]\nhw_type = 6\n";
  ::setenv("QEL_SIM_CONFIG", simConfig.c_str(), 1);

  int status = 1;
  if (QelBenchWait(QelBenchSpawn(QEL_SERVICE_PROGRAM, {"-install"}, true)) != 0) {
    std::printf("QelService -install failed\n");
  } else {
    ::setenv("QEL_SCM_SERVICE", "QelService", 1);
    const pid_t service = QelBenchSpawn(QEL_SERVICE_PROGRAM, {}, true);
    ::unsetenv("QEL_SCM_SERVICE");
    uint32_t code = 1;
    for (int i = 0; i < 600 && code != 0; ++i) {
      code = QelOpen();
      if (code != 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (code != 0) {
      std::printf("QelOpen failed: 0x%08X\n", code);
    } else {
      status = 0;
      std::printf(
          "%u microphones x %u samples/s, TD and FD with overlap, TD and FD logs, %.0f s per block size, %d runs\n",
          kMicrophones, kRate, seconds, runs);
      std::map<uint32_t, std::vector<PassResult>> results;
      for (int run = 1; run <= runs; ++run) {
        for (const uint32_t block : {2048u, 256u}) {
          // The floor first, on its own: beside the pass it would take the
          // same cores.
          const QelChannelFloor floor =
              QelMeasureChannelFloor({kTdBytesPerSecond, 2 * kTdBytesPerSecond}, std::min(seconds, kFloorSecondsMax));
          PassResult r = ServicePass(service, control, block, seconds);
          r.floor = floor;
          if (r.wall <= 0 || !floor.ok) {
            std::printf("run %d, block %u: no figures (%s)\n", run, block, floor.ok ? "pass failed" : "floor failed");
            status = 1;
            continue;
          }
          PrintPass(run, block, r);
          results[block].push_back(r);
          if (!r.ok || r.gaps != 0 || r.dropped != 0 || r.blocked != 0 || r.overflow != 0) status = 1;
        }
      }
      PrintSummary(results);
      QelClose();
    }
    ::kill(service, SIGTERM);
    QelBenchWait(service);
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return status;
}
