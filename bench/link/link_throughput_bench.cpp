// Throughput of the link: TD and FD frames streamed together by the fake
// service on channels 1 and 2 (its writes, credit, replies and status
// answers go through the service's own client interface and status thread;
// the fake stands in for the device only) to a reader that takes whole frames and
// returns credit with USAGE requests as the client library does (more than
// 24 % used, checked when its credit runs short and whenever its report
// interval passes; each USAGE exchanges status first).
//
// The need is the device's largest rate: 64 microphones x 128 000 Hz x
// 4 bytes = 32.768 MB/s of TD, and twice that of FD with FFT overlap, so
// 98.304 MB/s on the two channels. Phases: the stream paced at 1x and at
// 3x the need (a frame that finds the service's buffer full is lost, as in
// the service), then as fast as the channels take it (no frame is dropped;
// this is the ceiling). Each phase prints the delivered rate and its ratio
// to the need, frames lost (gaps in the frame numbers the reader sees), the
// USAGE round trip (status exchange, request and reply) at p50/p99, and the
// frame latency from the service's write to the reader's read at p50/p99.
//
//   link_throughput_bench [--seconds S] [--frame-bytes N]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/link/stream_phases.h"
#include "common/channel/service_message.h"
#include "common/runtime/log.h"
#include "common/runtime/qel_time.h"
#include "tests/support/fake_client.h"
#include "tests/support/fake_service.h"
#include "tests/support/port_block.h"

namespace {

constexpr uint32_t kReaderPollMs = 2;

// Reads whole frames from both channels through the fake client, which
// returns credit as the client library does.
class Reader {
 public:
  Reader(FakeClient& client, uint32_t frameBytes) : mClient(client), mFrame(frameBytes), mBuffer(4 * frameBytes) {}

  StreamFigures Run(double seconds) {
    mNumbers.Reset();
    const size_t usageBefore = mClient.UsageRoundTripsMs().size();
    StreamFigures f = TimedReads(seconds, kReaderPollMs, [this](StreamFigures* figures) { return ReadBoth(figures); });
    const std::vector<double> usage = mClient.UsageRoundTripsMs();
    f.usageMs.assign(usage.begin() + static_cast<std::ptrdiff_t>(usageBefore), usage.end());
    return f;
  }

  void Drain() {
    DrainReads(kReaderPollMs, [this] { return ReadBoth(nullptr); });
  }

 private:
  uint64_t ReadBoth(StreamFigures* figures) {
    uint64_t total = 0;
    for (uint32_t channel : {QEL_CHANNEL_TD, QEL_CHANNEL_FD}) {
      const uint32_t got = mClient.ReadDataChannel(channel, mBuffer.data(), static_cast<uint32_t>(mBuffer.size()),
                                                   mFrame, false);
      mNumbers.Take(channel, mBuffer.data(), got, mFrame, GetTickCount64Ns(), figures);
      total += got;
    }
    return total;
  }

  FakeClient& mClient;
  const uint32_t mFrame;
  std::vector<uint8_t> mBuffer;
  FrameNumbers mNumbers;
};

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  uint32_t frameBytes = 64 * 2048 * 4;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--seconds") seconds = std::strtod(argv[i + 1], nullptr);
    if (arg == "--frame-bytes") frameBytes = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
  }
  ErrorSetLogProperties(QEL_LOG_PROPERTY_LEVEL, QEL_LOG_INFO);
  TestPortBase();

  FakeService service;
  FakeClient client;
  if (!client.Connect()) {
    std::fprintf(stderr, "the fake peers did not connect\n");
    return 1;
  }
  client.StartKeepAlive();
  Reader reader(client, frameBytes);

  std::printf("Link throughput: TD and FD through the fake service, frames of %u bytes, need %.1f MB/s, %.0f s a phase\n",
              frameBytes, kNeedBytesPerSecond / 1e6, seconds);
  std::printf("%-22s %10s %10s %7s %6s %7s %8s %8s %9s %9s\n", "phase", "offer MB/s", "got MB/s", "ratio", "lost",
              "USAGEs", "RT p50", "RT p99", "lat p50", "lat p99");
  struct Phase {
    const char* name;
    double needMultiple;  // 0: as fast as possible
  };
  const Phase phases[] = {{"paced 1x need", 1}, {"paced 3x need", 3}, {"as fast as possible", 0}};
  uint64_t lostTotal = 0;
  double fastestRatio = 0;
  for (const Phase& phase : phases) {
    FakeStreamOptions options;
    options.frameBytes = frameBytes;
    options.tdFramesPerSecond = phase.needMultiple * kTdNeedBytesPerSecond / frameBytes;
    service.SetStream(options);
    const uint64_t droppedBefore = service.FramesDropped();
    client.Request(QelMsg::CTL_WRITE, QelMsg::CTL_START_INPUT, 0);
    const StreamFigures r = reader.Run(seconds);
    client.Request(QelMsg::CTL_WRITE, QelMsg::CTL_STOP_INPUT, 0);
    reader.Drain();
    const uint64_t dropped = service.FramesDropped() - droppedBefore;
    const uint64_t lost = std::max(r.lost, dropped) + r.bad;
    lostTotal += lost;
    const double ratio = r.bytesPerSecond / kNeedBytesPerSecond;
    fastestRatio = std::max(fastestRatio, ratio);
    char offered[16] = "-";
    if (phase.needMultiple > 0) std::snprintf(offered, sizeof offered, "%.1f", phase.needMultiple * kNeedBytesPerSecond / 1e6);
    std::printf("%-22s %10s %10.1f %7.2f %6llu %7zu %8.1f %8.1f %9.1f %9.1f\n", phase.name, offered,
                r.bytesPerSecond / 1e6, ratio, static_cast<unsigned long long>(lost), r.usageMs.size(),
                Percentile(r.usageMs, 0.5), Percentile(r.usageMs, 0.99), Percentile(r.latencyMs, 0.5),
                Percentile(r.latencyMs, 0.99));
    std::fflush(stdout);
  }
  client.StopKeepAlive();
  client.Disconnect();
  std::printf("best delivered ratio to the need: %.2f; frames lost: %llu\n", fastestRatio,
              static_cast<unsigned long long>(lostTotal));
  return lostTotal == 0 ? 0 : 1;
}
