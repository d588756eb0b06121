// Throughput of one data channel (writer and reader in one process).
//
// The writer thread puts frames into the channel as fast as its ring takes
// them; the reader takes whole frames and returns credit once more than 24 %
// of its ring was consumed, as the client library does (here without the
// protocol's round trip, so this is the ceiling of the channel itself).
// `need_ratio` is the delivered rate over 65.536 MB/s, the most one data
// channel carries (FD with overlap: 64 microphones x 128 kHz x 4 bytes x 2).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/channel/channel_ids.h"
#include "common/channel/socket_channel.h"
#include "tests/support/port_block.h"

namespace {

constexpr int64_t kRing = 0x1800000;
constexpr double kNeedBytesPerSecond = 65'536'000.0;

void BM_DataChannel(benchmark::State& state) {
  TestPortBase();
  const auto frame = static_cast<uint32_t>(state.range(0));
  QelSocket writer(QEL_CHANNEL_TD, QEL_CHANNEL_OWNER_SERVICE, QEL_SOCKET_ROLE_WRITER, kRing, 1024, true);
  QelSocket reader(QEL_CHANNEL_TD, QEL_CHANNEL_OWNER_SERVICE, QEL_SOCKET_ROLE_READER, kRing, 1024, true);
  writer.Open();
  reader.Open();
  reader.WaitClientConnect();
  while (!writer.IsConnected()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::atomic<bool> stop{false};
  std::thread producer([&] {
    std::vector<uint8_t> data(frame, 0x42);
    while (!stop.load()) {
      if (writer.BytesFree() < frame) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      writer.Write(data.data(), frame);
    }
  });

  std::vector<uint8_t> in(frame);
  int64_t frames = 0;
  uint64_t unreported = 0;
  for (auto _ : state) {
    uint32_t got = 0;
    while (got < frame) {
      const uint32_t n = reader.Read(in.data() + got, frame - got);
      got += n;
      if (n == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    unreported += frame;
    if (unreported * 100 / kRing > 24) {
      writer.ReleaseClientUsage(static_cast<uint32_t>(unreported));
      unreported = 0;
    }
    ++frames;
  }
  stop = true;
  producer.join();
  state.SetBytesProcessed(frames * frame);
  state.counters["need_ratio"] =
      benchmark::Counter(static_cast<double>(frames) * frame / kNeedBytesPerSecond, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_DataChannel)->Arg(8192)->Arg(65536)->Arg(524288)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
