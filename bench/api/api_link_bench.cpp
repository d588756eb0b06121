// Throughput of the client library's link: TD and FD frames streamed by the
// fake service (on the service's own client interface) and read through
// QelDllServiceInterface::ReadFrame, which returns credit with USAGE as the
// library does. The need is the device's largest rate, 98.304 MB/s on the
// two channels (64 microphones x 128 000 Hz x 4 bytes of TD, twice that of
// FD with overlap). For frames of 512 bytes and of 16 KiB the stream runs
// paced at 1x and 3x the need (a frame that finds the service's buffer full
// is lost) and unpaced (the ceiling). Each phase prints the delivered rate,
// its ratio to the need, the frames lost (gaps in the frame numbers read)
// and the duration of the reads that returned credit (status exchange,
// USAGE request and reply) at p50/p99.
//
//   api_link_bench [--seconds S]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/link/dll_service_interface.h"
#include "bench/link/stream_phases.h"
#include "common/runtime/log.h"
#include "common/runtime/qel_time.h"
#include "tests/support/fake_service.h"
#include "tests/support/port_block.h"

namespace {

constexpr uint32_t kFramesPerRead = 64;
constexpr uint32_t kReaderPollMs = 1;

// Reads whole frames from both channels through the library's link, which
// returns credit with USAGE; a read that sent a USAGE is timed.
class Reader {
 public:
  Reader(QelDllServiceInterface& link, FakeService& service, uint32_t frameBytes)
      : mLink(link), mService(service), mFrame(frameBytes), mBuffer(size_t{kFramesPerRead} * frameBytes) {}

  StreamFigures Run(double seconds) {
    mNumbers.Reset();
    return TimedReads(seconds, kReaderPollMs, [this](StreamFigures* f) { return ReadBoth(f, true); });
  }

  // After the stop: whole frames still stored, without asking for more.
  void Drain() {
    DrainReads(kReaderPollMs, [this] { return ReadBoth(nullptr, false); });
  }

 private:
  uint64_t ReadBoth(StreamFigures* f, bool started) {
    uint64_t total = 0;
    for (uint32_t channel : {QEL_CHANNEL_TD, QEL_CHANNEL_FD}) {
      uint32_t frames = kFramesPerRead;
      if (!started) frames = std::min<uint32_t>(frames, mLink.BytesAvailable(channel) / mFrame);
      if (frames == 0) continue;
      const size_t usageBefore = mService.RequestCount();
      const uint64_t t0 = GetTickCount64Ns();
      uint32_t read = 0;
      mLink.ReadFrame(channel, mBuffer.data(), frames, mFrame, &read, false);
      const uint64_t t1 = GetTickCount64Ns();
      if (f && mService.RequestCount() != usageBefore) f->usageMs.push_back(static_cast<double>(t1 - t0) / 1e6);
      mNumbers.Take(channel, mBuffer.data(), uint64_t{read} * mFrame, mFrame, t1, f);
      total += uint64_t{read} * mFrame;
    }
    return total;
  }

  QelDllServiceInterface& mLink;
  FakeService& mService;
  const uint32_t mFrame;
  std::vector<uint8_t> mBuffer;
  FrameNumbers mNumbers;
};

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--seconds") seconds = std::strtod(argv[i + 1], nullptr);
  }
  ErrorSetLogProperties(QEL_LOG_PROPERTY_LEVEL, QEL_LOG_INFO);
  TestPortBase();
  FakeService service;
  QelDllServiceInterface link;
  link.InitializeMonitor();
  if (!link.IsServiceCommunicating() || !link.WaitClientConnect()) {
    std::fprintf(stderr, "the link did not connect to the fake service\n");
    return 1;
  }
  std::printf("Library link: TD and FD through QelDllServiceInterface, need %.1f MB/s, %.0f s a phase\n",
              kNeedBytesPerSecond / 1e6, seconds);
  std::printf("%-8s %-12s %10s %7s %6s %7s %9s %9s\n", "frame", "phase", "got MB/s", "ratio", "lost", "USAGEs",
              "RT p50 ms", "RT p99 ms");
  for (const uint32_t frameBytes : {512u, 16384u}) {
    Reader reader(link, service, frameBytes);
    for (const double multiple : {1.0, 3.0, 0.0}) {
      FakeStreamOptions options;
      options.frameBytes = frameBytes;
      options.tdFramesPerSecond = multiple * kTdNeedBytesPerSecond / frameBytes;
      service.SetStream(options);
            const uint64_t droppedBefore = service.FramesDropped();
      link.SendControlCommand(QelMsg::CTL_START_INPUT);
      const StreamFigures f = reader.Run(seconds);
      link.SendControlCommand(QelMsg::CTL_STOP_INPUT);
      reader.Drain();
      const uint64_t lost = std::max<uint64_t>(f.lost, service.FramesDropped() - droppedBefore) + f.bad;
      char phase[16];
      std::snprintf(phase, sizeof phase, multiple > 0 ? "paced %.0fx" : "unpaced", multiple);
      std::printf("%-8u %-12s %10.1f %7.2f %6llu %7zu %9.2f %9.2f\n", frameBytes, phase, f.bytesPerSecond / 1e6,
                  f.bytesPerSecond / kNeedBytesPerSecond, static_cast<unsigned long long>(lost), f.usageMs.size(),
                  Percentile(f.usageMs, 0.5), Percentile(f.usageMs, 0.99));
      std::fflush(stdout);
    }
  }
  return 0;
}
