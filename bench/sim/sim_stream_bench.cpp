// CPU time the simulated device needs per second of simulated stream at
// 64 microphones x 128 kHz (32.8 MB/s of samples), as a ratio to real time:
// the figure must stay far below 1, since the service runs beside it on the
// same machine. The device runs on a virtual clock; the host side reads as
// the service does (64 KB reads with a 1 ms time-out) and only copies the
// bytes out, or does not read at all, so that the FIFO overflows and frames
// are dropped. Block sizes 64 (2000 frames/s), 256 and 2048.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <vector>

#include "common/runtime/qel_time.h"
#include "platform/ftdi/d2xx.h"
#include "sim/sim_ft_backend.h"

namespace {

constexpr uint64_t kMsNs = 1000000;

// Virtual time: sleeps advance it at once.
std::atomic<uint64_t> gNowNs{1'000'000'000'000ull};
const QelClockHook kVirtualClock = {
    [](void*) { return gNowNs.load(); },
    [](void*, int ms) { gNowNs.fetch_add(static_cast<uint64_t>(ms) * kMsNs); },
    nullptr,
};

double ThreadCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// One command unit: 0x70 | a >> 4, 0xE0 | a & 0xF, 0x80 | v >> 4, 0x80 | v & 0xF.
void AppendUnit(std::vector<uint8_t>& out, uint8_t a, uint8_t v) {
  out.insert(out.end(), {static_cast<uint8_t>(0x70 | a >> 4), static_cast<uint8_t>(0xE0 | (a & 0xF)),
                         static_cast<uint8_t>(0x80 | v >> 4), static_cast<uint8_t>(0x80 | (v & 0xF))});
}

void AppendRegisterWrite(std::vector<uint8_t>& out, uint8_t reg, uint32_t v) {
  AppendUnit(out, 0x10, 4);
  for (int byte = 3; byte >= 0; --byte) AppendUnit(out, static_cast<uint8_t>(0x14 + byte), static_cast<uint8_t>(v >> (8 * byte)));
  AppendUnit(out, 0x18, reg);
  AppendUnit(out, 0x1C, 0x22);
  AppendUnit(out, 0x10, 5);
}

void Stream(benchmark::State& state, uint32_t blockCode, bool hostReads) {
  TimeSetClockHook(&kVirtualClock);
  QelSimFtBackend bus;
  QelSimDeviceConfig config;
  config.hwType = 6;  // 64 microphones
  bus.AddDevice(config);
  QelFtSetBackendForTest(&bus);

  FT_HANDLE h = nullptr;
  char serial[] = "QS000001";
  FT_OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &h);
  FT_SetBitMode(h, 0x80, 0x20);
  FT_SetBitMode(h, 0xC8, 0x20);
  FT_SetBitMode(h, 0xFF, 0x40);
  FT_SetTimeouts(h, 1, 1);
  gNowNs.fetch_add(1000 * kMsNs);
  std::vector<uint8_t> setup;
  AppendRegisterWrite(setup, 72, 2);                      // 128 kHz family
  AppendRegisterWrite(setup, 71, 0);                      // 128 kHz
  AppendRegisterWrite(setup, 38, 0x181 | blockCode << 4);  // block size, samples on
  AppendRegisterWrite(setup, 28, 1);                      // status packets
  AppendUnit(setup, 0x10, 8);                             // start
  DWORD done = 0;
  FT_Write(h, setup.data(), static_cast<DWORD>(setup.size()), &done);

  std::vector<uint8_t> buffer(65536);
  double cpu = 0;
  uint64_t bytes = 0;
  for (auto _ : state) {
    const double start = ThreadCpuSeconds();
    const uint64_t end = gNowNs.load() + 1000 * kMsNs;
    while (gNowNs.load() < end) {
      if (hostReads) {
        FT_Read(h, buffer.data(), static_cast<DWORD>(buffer.size()), &done);
        bytes += done;
      } else {
        gNowNs.fetch_add(kMsNs);
        FT_GetQueueStatusEx(h, &done);
      }
    }
    cpu += ThreadCpuSeconds() - start;
  }
  const QelSimStats stats = bus.Device(0).Stats();
  state.counters["cpu_s_per_stream_s"] = cpu / static_cast<double>(state.iterations());
  state.counters["frames_dropped"] = static_cast<double>(stats.framesDropped);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  FT_Close(h);
  QelFtSetBackendForTest(nullptr);
  TimeSetClockHook(nullptr);
}

BENCHMARK_CAPTURE(Stream, block64_host_reads, 1, true)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(Stream, block256_host_reads, 3, true)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(Stream, block2048_host_reads, 6, true)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(Stream, block256_no_reads, 3, false)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
