// QelReadFrames at the device's largest stream: 64 microphones at 128 000
// samples/s, from the fake service (on the service's own client interface)
// paced at that rate, with TD alone, TD and FD, and TD and FD with overlap,
// each in block and in scan order, for blocks of 128 and 2048 samples.
//
// Per phase: the frames read against the frames the pace produced; the CPU
// time of the reading thread (copies, transposition, FD conversion) as a
// fraction of one core, and of the whole process (the fake's threads and
// the library's channel threads included: an upper bound); for the calls
// that returned frames, the call's duration over the time its frames span
// (frames read x the frame period, 1 ms at block 128, 16 ms at 2048) at
// p50/p99: below 1 the reader keeps up with the device.
//
//   reading_bench [--seconds S]
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/exports/export_frame.h"
#include "api/include/QelApi.h"
#include "bench/link/stream_phases.h"
#include "common/config/config_collection.h"
#include "common/config/register_map.h"
#include "common/runtime/log.h"
#include "common/runtime/qel_time.h"
#include "tests/support/fake_service.h"
#include "tests/support/port_block.h"

namespace {

constexpr uint32_t kMics = 64;
constexpr double kRate = 128000.0;
constexpr uint32_t kFramesPerRead = 16;
constexpr double kWarmUpSeconds = 0.3;

double CpuSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Phase {
  const char* name;
  bool fd;
  bool overlap;
};

// One phase: settings, stream, start, reads for the warm-up and the
// measured seconds, stop; prints one line.
void RunPhase(FakeService& service, uint32_t block, const Phase& phase, uint32_t order, double seconds) {
  const uint32_t values = kMics * block;
  const uint32_t frameBytes = values * 4;
  if (QelSetBlockSize(block) != 0 || QelSetFrequencyDomainEnabled(phase.fd ? 1 : 0) != 0 ||
      QelSetFrequencyDomainOverlapEnabled(phase.overlap ? 1 : 0) != 0) {
    std::fprintf(stderr, "settings refused\n");
    std::exit(1);
  }
  FakeStreamOptions stream;
  stream.frameBytes = frameBytes;
  stream.tdFramesPerSecond = kRate / block;
  stream.fd = phase.fd;
  stream.overlap = phase.overlap;
  service.SetStream(stream);

  // FD with overlap delivers two FD frames per TD frame.
  const uint32_t fdPerRead = kFramesPerRead * (phase.overlap ? 2 : 1);
  std::vector<int32_t> td(size_t{kFramesPerRead} * values);
  std::vector<float> fd(size_t{fdPerRead} * values);
  uint32_t tdRead = 0;
  uint32_t fdRead = 0;
  // The order is set while stopped.
  QelReadFrames(td.data(), fd.data(), 0, 0, &tdRead, &fdRead, order, 0);
  if (QelStart() != 0) {
    std::fprintf(stderr, "QelStart failed\n");
    std::exit(1);
  }
  const uint64_t start = GetTickCount64Ns();
  const uint64_t from = start + static_cast<uint64_t>(kWarmUpSeconds * 1e9);
  const uint64_t end = from + static_cast<uint64_t>(seconds * 1e9);
  const double periodMs = 1000.0 * block / kRate;
  std::vector<double> callShare;
  uint64_t tdFrames = 0;
  double thread0 = 0;
  double process0 = 0;
  bool counting = false;
  while (GetTickCount64Ns() < end) {
    if (!counting && GetTickCount64Ns() >= from) {
      counting = true;
      thread0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
      process0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    }
    const uint64_t t0 = GetTickCount64Ns();
    const uint32_t code = QelReadFrames(td.data(), fd.data(), static_cast<uint32_t>(td.size()),
                                        phase.fd ? static_cast<uint32_t>(fd.size()) : 0, &tdRead, &fdRead, order, 0);
    const uint64_t t1 = GetTickCount64Ns();
    if (code != 0 && code != 0x2320040A) {
      std::fprintf(stderr, "QelReadFrames: 0x%08X\n", code);
      std::exit(1);
    }
    if (code == 0 && (tdRead != 0 || fdRead != 0)) {
      if (counting) {
        const uint32_t frames = std::max(tdRead, phase.overlap ? (fdRead + 1) / 2 : fdRead);
        callShare.push_back(static_cast<double>(t1 - t0) / 1e6 / (frames * periodMs));
        tdFrames += tdRead;
      }
    } else {
      SleepMs(1);
    }
  }
  const double threadCpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - thread0;
  const double processCpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0;
  QelStop();
  // Whatever is left is read away before the next phase.
  while (QelReadFrames(td.data(), fd.data(), static_cast<uint32_t>(td.size()),
                       phase.fd ? static_cast<uint32_t>(fd.size()) : 0, &tdRead, &fdRead, order, 0) == 0 &&
         (tdRead != 0 || fdRead != 0)) {
  }
  const double expected = seconds * kRate / block;
  std::printf("%6u %-12s %-5s %9.3f %8.3f %8.3f %8.3f %8.3f\n", block, phase.name, order == 0 ? "block" : "scan",
              static_cast<double>(tdFrames) / expected, threadCpu / seconds, processCpu / seconds,
              Percentile(callShare, 0.5), Percentile(callShare, 0.99));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--seconds") seconds = std::strtod(argv[i + 1], nullptr);
  }
  ErrorSetLogProperties(QEL_LOG_PROPERTY_LEVEL, QEL_LOG_INFO);
  TestPortBase();
  FakeService service;
  QelConfigCollection config;
  config.SetNumDevices(1);
  FakeReply reply;
  reply.text = config.ToXml();
  service.Script(QelMsg::REQUEST_CONFIG, reply);
  if (QelOpen() != 0) {
    std::fprintf(stderr, "QelOpen against the fake service failed\n");
    return 1;
  }
  // 64 microphones in the library's copy, TD on.
  QelApi().RegisterSet(QEL_REG_LAST_MIC, kMics - 1);
  if (QelSetTimeDomainEnabled(1) != 0) return 1;
  std::printf("QelReadFrames, %u microphones at %.0f samples/s, paced fake service, %.0f s a phase\n", kMics, kRate,
              seconds);
  std::printf("%6s %-12s %-5s %9s %8s %8s %8s %8s\n", "block", "streams", "order", "got/pace", "thr CPU",
              "proc CPU", "p50 d/nT", "p99 d/nT");
  const Phase phases[] = {{"TD", false, false}, {"TD+FD", true, false}, {"TD+FD ovl", true, true}};
  for (const uint32_t block : {128u, 2048u}) {
    for (const Phase& phase : phases) {
      for (const uint32_t order : {0u, 1u}) RunPhase(service, block, phase, order, seconds);
    }
  }
  QelClose();
  return 0;
}
