// Throughput of the stream parser at the device's largest configuration (64
// microphones at 128 kHz, 8.192 M samples/s): the reader fetches the stream
// in 63448-byte reads, cuts it into sample packets of 2047 words (as the
// device sends them), routes TD and FD frames and runs the FFT of every
// microphone per frame, for every block size, TD only, with FD, and with FD
// and overlap (twice the transforms).
//
// Frames go into frame buffers of one frame each, which copies them as a
// channel write does without a client to send to; the logs are not started.
// `device_ratio` is the samples parsed per second of the worker thread's CPU
// time over 8.192 M/s: above 1 the parser keeps up with the device on one
// core.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "common/config/qel_config.h"
#include "common/config/register_map.h"
#include "common/runtime/locked_status.h"
#include "platform/ftdi/ft_backend.h"
#include "service/camera/imaging.h"
#include "service/client/service_dll_interface.h"
#include "service/device/ft_interface.h"
#include "service/device/qel_reader.h"
#include "service/logs/datalog_collection.h"
#include "tests/support/port_block.h"

namespace {

constexpr double kDeviceSamplesPerSecond = 64 * 128000.0;
constexpr uint32_t kMics = 64;
constexpr uint32_t kPacketWords = 2047;

// A device that sends one prepared stream over and over.
class StreamBackend final : public QelFtBackend {
 public:
  explicit StreamBackend(std::vector<uint8_t> stream) : mStream(std::move(stream)) {}
  FT_STATUS Read(FT_HANDLE, void* buffer, DWORD size, DWORD* done) override {
    auto* out = static_cast<uint8_t*>(buffer);
    DWORD n = 0;
    while (n < size) {
      const size_t piece = std::min<size_t>(size - n, mStream.size() - mAt);
      std::memcpy(out + n, mStream.data() + mAt, piece);
      n += static_cast<DWORD>(piece);
      mAt = (mAt + piece) % mStream.size();
    }
    *done = n;
    mDelivered += n;
    return FT_OK;
  }
  FT_STATUS GetQueueStatusEx(FT_HANDLE, DWORD* rxBytes) override {
    *rxBytes = 0x10000;
    return FT_OK;
  }
  FT_STATUS ListDevices(void*, void*, DWORD) override { return FT_OK; }
  FT_STATUS OpenEx(void*, DWORD, FT_HANDLE*) override { return FT_OK; }
  FT_STATUS Close(FT_HANDLE) override { return FT_OK; }
  FT_STATUS Write(FT_HANDLE, const void*, DWORD, DWORD*) override { return FT_OK; }
  FT_STATUS Purge(FT_HANDLE, ULONG) override { return FT_OK; }
  FT_STATUS SetBitMode(FT_HANDLE, UCHAR, UCHAR) override { return FT_OK; }
  FT_STATUS GetBitMode(FT_HANDLE, UCHAR*) override { return FT_OK; }
  FT_STATUS SetLatencyTimer(FT_HANDLE, UCHAR) override { return FT_OK; }
  FT_STATUS SetFlowControl(FT_HANDLE, USHORT, UCHAR, UCHAR) override { return FT_OK; }
  FT_STATUS SetUsbParameters(FT_HANDLE, ULONG, ULONG) override { return FT_OK; }
  FT_STATUS SetTimeouts(FT_HANDLE, ULONG, ULONG) override { return FT_OK; }

  uint64_t Delivered() const { return mDelivered; }

 private:
  std::vector<uint8_t> mStream;
  size_t mAt = 0;
  uint64_t mDelivered = 0;
};

// Whole frames of a ramp in packets of 2047 words; 4 frames at least and
// at least 1 MB, so the ring's reads fall at changing places in it.
std::vector<uint8_t> Stream(uint32_t blockSize, double* samplesPerByte) {
  const size_t frameSamples = size_t{kMics} * blockSize;
  const size_t frames = std::max<size_t>(4, (1u << 20) / (frameSamples * 4) + 1);
  std::vector<uint8_t> payload(frames * frameSamples * 4);
  for (size_t i = 0; i < payload.size() / 4; ++i) {
    const auto v = static_cast<int32_t>(i % 4093) - 2046;
    std::memcpy(payload.data() + 4 * i, &v, 4);
  }
  std::vector<uint8_t> stream;
  for (size_t at = 0; at < payload.size(); at += 2 * kPacketWords) {
    const size_t n = std::min<size_t>(2 * kPacketWords, payload.size() - at);
    const auto words = static_cast<uint16_t>(n / 2);
    stream.insert(stream.end(), {0xA6, 0x5A, static_cast<uint8_t>(words), static_cast<uint8_t>(words >> 8)});
    stream.insert(stream.end(), payload.begin() + static_cast<std::ptrdiff_t>(at),
                  payload.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  *samplesPerByte = static_cast<double>(payload.size() / 4) / static_cast<double>(stream.size());
  return stream;
}

// CPU time of this thread: the parser runs on the worker thread alone.
double ThreadCpuSeconds() {
  timespec t = {};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The service's side of one device, without a client.
struct Device {
  Device() { TestPortBase(); }
  QelStatusWord status;
  QelConfig config;
  FtInterface ft;
  QelServiceDllInterface service{status};
  QelDatalogCollection logs{config, status};
  QelImaging imaging{service, logs, status};
};

Device& TheDevice() {
  static Device device;  // one client interface per process
  return device;
}

// Arguments: block size; 0 TD only, 1 with FD, 2 with FD and overlap.
void BM_ParseRouteFft(benchmark::State& state) {
  const auto blockSize = static_cast<uint32_t>(state.range(0));
  const auto mode = state.range(1);
  double samplesPerByte = 0;
  StreamBackend backend(Stream(blockSize, &samplesPerByte));
  QelFtSetBackendForTest(&backend);
  Device& device = TheDevice();
  QelConfigRegisters& registers = device.config.Registers();
  registers.RegisterSet(QEL_REG_NUM_MICS, kMics);
  registers.RegisterSet(QEL_REG_BLOCKSIZE, blockSize);
  registers.RegisterSet(QEL_REG_TD_EN, 1);
  registers.RegisterSet(QEL_REG_FD_EN, mode == 0 ? 0 : 1);
  registers.RegisterSet(QEL_REG_FFT_OVERLAP, mode == 2 ? 1 : 0);
  registers.RegisterSet(QEL_REG_FFT_WINDOW, 3);
  {
    QelReader reader(reinterpret_cast<FT_HANDLE>(uintptr_t{1}), registers, device.status, device.ft, device.service,
                     device.logs, device.imaging);
    reader.UpdateFrameBufferSettings(QEL_REG_BLOCKSIZE, blockSize, kMics);
    reader.UpdateFrameBufferSettings(QEL_REG_TD_BUFFER_FRAMES, 1, kMics);
    reader.UpdateFrameBufferSettings(QEL_REG_FD_BUFFER_FRAMES, 1, kMics);
    reader.UpdateFftObject();
    reader.PreStart();
    const uint64_t start = backend.Delivered();
    const double cpuStart = ThreadCpuSeconds();
    for (auto _ : state) reader.FetchNewData(QelReader::kRawBytes);
    const double cpu = ThreadCpuSeconds() - cpuStart;
    const double samples = static_cast<double>(backend.Delivered() - start) * samplesPerByte;
    state.counters["Msamples_per_cpu_s"] = samples / cpu / 1e6;
    state.counters["device_ratio"] = samples / cpu / kDeviceSamplesPerSecond;
  }
  QelFtSetBackendForTest(nullptr);
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (const int64_t mode : {0, 1, 2}) {
    for (int64_t block = 64; block <= 2048; block *= 2) b->Args({block, mode});
  }
}

BENCHMARK(BM_ParseRouteFft)->Apply(Sizes)->ArgNames({"block", "fd"})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
