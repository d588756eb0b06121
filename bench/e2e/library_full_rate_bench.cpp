// Full-rate acquisition through the client library, as an application
// reads it: TD and FD with overlap from the running service on the
// simulated device, read with QelReadFrames for a given time. Linked to the
// installed header and library only; run_full_rate.sh starts the service
// and measures its share.
//
//   library_full_rate_bench SECONDS RATE BLOCK [td]
//
// With "td" only TD frames are acquired, without logs: the reference for
// what the FD transforms and the logs cost.
//
// Prints the frames received against those the device's rate gives over
// the same time (the reference), frames lost (gaps in the ramp's frame
// numbers), the acquiring, blocked and overflow bits at the end, the
// delivered data rate, the read latency p50 and p99, and this process's CPU
// time as a fraction of one core. CPU is counted from the first frame read
// to the end of reading, before the stop: the device's bring-up is not in
// it. With QEL_BENCH_SERVICE_PID naming the service's process its CPU over
// the same time is printed too, and both beside the channels' floor at the
// same byte rate, measured before the acquisition (2048-byte sends and
// receives over plain loopback pairs, bench/support/channel_floor.h).
#include <time.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "QelApi.h"
#include "bench/support/channel_floor.h"
#include "bench/support/cpu_time.h"

namespace {

bool Check(const char* what, uint32_t code) {
  if (code == 0) return true;
  std::fprintf(stderr, "library_full_rate_bench: %s failed: 0x%08X\n", what, code);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 5 && std::string(argv[4]) == "td")) {
    std::fprintf(stderr, "usage: library_full_rate_bench SECONDS RATE BLOCK [td]\n");
    return 2;
  }
  const double seconds = std::atof(argv[1]);
  const auto rate = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const auto block = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
  const bool full = argc == 4;
  const char* servicePidText = std::getenv("QEL_BENCH_SERVICE_PID");
  const long servicePid = servicePidText != nullptr ? std::strtol(servicePidText, nullptr, 10) : 0;

  uint32_t code = 0;
  for (int i = 0; i < 600 && (code = QelOpen()) != 0; ++i) {
    timespec pause{0, 100000000};
    nanosleep(&pause, nullptr);
  }
  uint32_t mics = 0, family = 0, valid = 0;
  // The array's rate family decides which rates the device takes.
  if (!Check("open", code) || !Check("family", Qel00000002(72, &family, &valid))) return 1;
  if (rate > 64000 && family != 2 && !Check("rate family", Qel00000003(72, 2))) return 1;
  if (!Check("rate", QelSetSampleRate(rate)) || !Check("block", QelSetBlockSize(block)) ||
      !Check("TD", QelSetTimeDomainEnabled(1)) || !Check("FD", QelSetFrequencyDomainEnabled(full)) ||
      !Check("overlap", QelSetFrequencyDomainOverlapEnabled(full)) || !Check("mics", QelGetMicrophoneCount(&mics)))
    return 1;
  if (full && (!Check("log name", QelSetLogfileName("fullrate")) || !Check("TD log", QelStartTimeDomainLogging()) ||
               !Check("FD log", QelStartFrequencyDomainLogging())))
    return 1;

  const uint32_t frameValues = mics * block;
  const uint32_t framesPerRead = std::max<uint32_t>(1, 8192 / block);
  std::vector<int32_t> td(static_cast<size_t>(framesPerRead) * frameValues);
  std::vector<float> fd(2 * td.size());
  std::vector<double> latencies;
  latencies.reserve(1 << 20);
  uint64_t tdFrames = 0, fdFrames = 0, lost = 0;
  int64_t next = -1;

  // The floor first, on its own: beside the acquisition it would take the
  // same cores.
  const double tdRate = 4.0 * mics * rate;
  const QelChannelFloor floor =
      QelMeasureChannelFloor(full ? std::vector<double>{tdRate, 2 * tdRate} : std::vector<double>{tdRate},
                             std::min(seconds, 10.0));

  if (!Check("start", QelStart())) return 1;
  double cpuStart = 0, serviceStart = 0, counted = 0;
  bool counting = false;
  const double start = QelClockSeconds(CLOCK_MONOTONIC);
  double now = start;
  while (now - start < seconds) {
    uint32_t tdRead = 0, fdRead = 0;
    code = QelReadFrames(td.data(), fd.data(), static_cast<uint32_t>(td.size()), static_cast<uint32_t>(fd.size()),
                         &tdRead, &fdRead, 0, 1);
    const double after = QelClockSeconds(CLOCK_MONOTONIC);
    latencies.push_back(after - now);
    now = after;
    if (!Check("read", code)) break;
    if (!counting && tdRead > 0) {
      cpuStart = QelClockSeconds(CLOCK_PROCESS_CPUTIME_ID);
      serviceStart = servicePid > 0 ? QelProcessCpuSeconds(servicePid) : -1;
      counted = QelClockSeconds(CLOCK_MONOTONIC);
      counting = true;
    }
    for (uint32_t f = 0; f < tdRead; ++f) {
      // The ramp's frame number: bits 20 to 30 of every sample.
      const int64_t number = (static_cast<uint32_t>(td[static_cast<size_t>(f) * frameValues]) >> 20) & 0x7FF;
      if (next >= 0) lost += static_cast<uint64_t>((number - next) & 0x7FF);
      next = number + 1;
    }
    tdFrames += tdRead;
    fdFrames += fdRead;
  }
  const double elapsed = QelClockSeconds(CLOCK_MONOTONIC) - start;
  const double countedSeconds = counting ? QelClockSeconds(CLOCK_MONOTONIC) - counted : 0;
  const double cpu = counting ? QelClockSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart : 0;
  const double serviceCpu =
      counting && serviceStart >= 0 ? QelProcessCpuSeconds(servicePid) - serviceStart : -1;
  const uint32_t blocked = Qel000000A6(), overflow = Qel000000A7(), acquiring = Qel000000A5();
  Check("stop", QelStop());
  Check("close", QelClose());

  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double q) {
    return latencies.empty() ? 0.0 : latencies[std::min(latencies.size() - 1, static_cast<size_t>(q * latencies.size()))];
  };
  const double expected = elapsed * rate / block;
  std::printf("%s: %u microphones x %u samples/s, block %u, %.1f s, %u frames per read\n",
              full ? "TD, FD with overlap, logs" : "TD only, no logs", mics, rate, block, elapsed, framesPerRead);
  std::printf("  TD frames %llu of %.0f the rate gives (%.3f), FD units %llu, frames lost %llu\n",
              static_cast<unsigned long long>(tdFrames), expected, tdFrames / expected,
              static_cast<unsigned long long>(fdFrames), static_cast<unsigned long long>(lost));
  std::printf("  TD data %.1f MB/s of the device's %.1f MB/s\n", tdFrames * frameValues * 4.0 / elapsed / 1e6,
              static_cast<double>(rate) * mics * 4.0 / 1e6);
  std::printf("  at the end: acquiring %u, blocked %u, overflow %u\n", acquiring, blocked, overflow);
  std::printf("  read p50 %.2f ms, p99 %.2f ms\n", at(0.5) * 1e3, at(0.99) * 1e3);
  if (floor.ok && countedSeconds > 0) {
    std::printf("  floor of the same run at %.1f MB/s: sending %.3f, receiving %.3f of a core\n",
                floor.bytesPerSecond / 1e6, floor.sendCore, floor.receiveCore);
    std::printf("  over %.1f s from the first frame to the stop: library %.3f of a core (%.2f x the receiving floor)",
                countedSeconds, cpu / countedSeconds, cpu / countedSeconds / floor.receiveCore);
    if (serviceCpu >= 0) {
      std::printf(", service %.3f (%.2f x the sending floor)", serviceCpu / countedSeconds,
                  serviceCpu / countedSeconds / floor.sendCore);
    }
    std::printf("\n");
  }
  return code == 0 && lost == 0 && blocked == 0 && overflow == 0 ? 0 : 1;
}
