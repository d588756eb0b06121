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
#include <cstring>
#include <string>
#include <vector>

#include "common/runtime/log.h"
#include "common/runtime/qel_time.h"
#include "common/channel/service_message.h"
#include "tests/support/fake_client.h"
#include "tests/support/fake_service.h"
#include "tests/support/port_block.h"

namespace {

constexpr double kNeedBytesPerSecond = 98'304'000.0;  // TD + FD with overlap
constexpr double kTdNeedBytesPerSecond = 32'768'000.0;
constexpr double kWarmUpSeconds = 1.0;
constexpr int kReaderPollMs = 2;

struct PhaseResult {
  double deliveredBytesPerSecond = 0;
  uint64_t framesRead = 0;
  uint64_t lost = 0;
  uint64_t bad = 0;
  std::vector<double> usageMs;
  std::vector<double> latencyMs;
};

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

class Reader {
 public:
  Reader(FakeClient& client, uint32_t frameBytes) : mClient(client), mFrame(frameBytes), mBuffer(4 * frameBytes) {}

  // Reads for the given time; what arrives after the warm-up is counted.
  PhaseResult Run(double seconds) {
    PhaseResult result;
    mNext[0] = mNext[1] = 0;
    const size_t usageBefore = mClient.UsageRoundTripsMs().size();
    const uint64_t start = GetTickCount64Ns();
    const uint64_t measureFrom = start + static_cast<uint64_t>(kWarmUpSeconds * 1e9);
    const uint64_t end = measureFrom + static_cast<uint64_t>(seconds * 1e9);
    uint64_t measured = 0;
    while (GetTickCount64Ns() < end) {
      const bool counting = GetTickCount64Ns() >= measureFrom;
      const uint64_t got = ReadBoth(counting ? &result : nullptr);
      if (counting) measured += got;
      if (got == 0) SleepMs(kReaderPollMs);
    }
    result.deliveredBytesPerSecond = static_cast<double>(measured) / seconds;
    const std::vector<double> usage = mClient.UsageRoundTripsMs();
    result.usageMs.assign(usage.begin() + static_cast<std::ptrdiff_t>(usageBefore), usage.end());
    return result;
  }

  // Takes what is still in flight after the stream stopped.
  void Drain() {
    uint64_t quietSince = GetTickCount64Ms();
    while (GetTickCount64Ms() - quietSince < 300) {
      if (ReadBoth(nullptr) > 0) {
        quietSince = GetTickCount64Ms();
      } else {
        SleepMs(kReaderPollMs);
      }
    }
  }

 private:
  uint64_t ReadBoth(PhaseResult* result) {
    uint64_t total = 0;
    for (uint32_t channel : {QEL_CHANNEL_TD, QEL_CHANNEL_FD}) {
      const size_t slot = channel == QEL_CHANNEL_FD;
      const uint32_t got = mClient.ReadDataChannel(channel, mBuffer.data(), static_cast<uint32_t>(mBuffer.size()),
                                                   mFrame, false);
      const uint64_t now = GetTickCount64Ns();
      for (uint32_t at = 0; at < got; at += mFrame) {
        FakeFrameHeader header;
        std::memcpy(&header, mBuffer.data() + at, sizeof header);
        const bool good = header.magic == kFakeFrameMagic && header.channel == channel && header.number >= mNext[slot];
        if (result) {
          ++result->framesRead;
          if (!good) ++result->bad;
          if (good) result->lost += header.number - mNext[slot];
          result->latencyMs.push_back(static_cast<double>(now - header.sentNs) / 1e6);
        }
        if (good) mNext[slot] = header.number + 1;
      }
      total += got;
    }
    return total;
  }

  FakeClient& mClient;
  const uint32_t mFrame;
  std::vector<uint8_t> mBuffer;
  uint32_t mNext[2] = {0, 0};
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
    const PhaseResult r = reader.Run(seconds);
    client.Request(QelMsg::CTL_WRITE, QelMsg::CTL_STOP_INPUT, 0);
    reader.Drain();
    const uint64_t dropped = service.FramesDropped() - droppedBefore;
    const uint64_t lost = std::max(r.lost, dropped) + r.bad;
    lostTotal += lost;
    const double ratio = r.deliveredBytesPerSecond / kNeedBytesPerSecond;
    fastestRatio = std::max(fastestRatio, ratio);
    char offered[16] = "-";
    if (phase.needMultiple > 0) std::snprintf(offered, sizeof offered, "%.1f", phase.needMultiple * kNeedBytesPerSecond / 1e6);
    std::printf("%-22s %10s %10.1f %7.2f %6llu %7zu %8.1f %8.1f %9.1f %9.1f\n", phase.name, offered,
                r.deliveredBytesPerSecond / 1e6, ratio, static_cast<unsigned long long>(lost), r.usageMs.size(),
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
