// The command encoder's part of a flash subsector read and write at real
// time: the 16 page read requests (82048 bytes) and the 16 page programs
// (33408 bytes) that go to the simulated device, each as a ratio to the
// same bytes handed to the driver in the same 1024-byte pieces without the
// encoder (its cost of encoding and queueing), and as a share of the
// 15000 ms a client waits for a flash request.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/ftdi/d2xx.h"
#include "platform/ftdi/ft_recording_backend.h"
#include "service/device/ft_interface.h"
#include "service/device/qel_writer.h"
#include "sim/sim_ft_backend.h"

namespace {

constexpr uint32_t kSubsector = 0xFE0000;
constexpr double kClientFlashWaitS = 15.0;

void ReadRequests(QelWriter& w) {
  for (uint32_t page = 0; page < QEL_FLASH_SUBSECTOR_BYTES; page += QEL_FLASH_PAGE_BYTES)
    w.FlashRequestPage(kSubsector + page);
}

void Programs(QelWriter& w) {
  std::array<uint8_t, QEL_FLASH_PAGE_BYTES> data{};
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  for (uint32_t page = 0; page < QEL_FLASH_SUBSECTOR_BYTES; page += QEL_FLASH_PAGE_BYTES)
    w.FlashWritePage(kSubsector + page, data);
}

// The pieces the writer hands the driver, caught on the recording backend.
std::vector<std::vector<uint8_t>> Pieces(const std::function<void(QelWriter&)>& run) {
  QelFtRecordingBackend recorder;
  QelFtSetBackendForTest(&recorder);
  FtInterface ft;
  QelWriter writer(QelFtRecordingBackend::Handle(), ft);
  run(writer);
  QelFtSetBackendForTest(nullptr);
  std::vector<std::vector<uint8_t>> pieces;
  for (const QelFtRecord& r : recorder.Calls())
    if (r.call == QelFtCall::Write) pieces.push_back(r.bytes);
  return pieces;
}

double Seconds(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Subsector(benchmark::State& state, void (*run)(QelWriter&)) {
  const std::vector<std::vector<uint8_t>> pieces = Pieces(run);
  QelSimFtBackend bus;
  QelSimDeviceConfig config;
  bus.AddDevice(config);
  QelFtSetBackendForTest(&bus);
  // Opened and powered as the service does (about 1.2 s of settling).
  FtInterface ft;
  FT_HANDLE h = nullptr;
  ft.OpenHandle(config.serial, &h);
  ft.SetPowerState_S02(h, true);
  QelWriter writer(h, ft);

  double writerS = 0;
  double rawS = 0;
  for (auto _ : state) {
    writerS += Seconds([&] { run(writer); });
    FT_Purge(h, FT_PURGE_RX);
    rawS += Seconds([&] {
      for (const std::vector<uint8_t>& piece : pieces) {
        DWORD done = 0;
        FT_Write(h, const_cast<uint8_t*>(piece.data()), static_cast<DWORD>(piece.size()), &done);
      }
    });
    FT_Purge(h, FT_PURGE_RX);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["writer_ms"] = writerS / n * 1e3;
  state.counters["ratio_to_raw_write"] = writerS / rawS;
  state.counters["share_of_client_wait"] = writerS / n / kClientFlashWaitS;
  state.counters["decode_errors"] = static_cast<double>(bus.Device(0).Stats().decodeErrors);
  ft.CloseHandle(h);
  QelFtSetBackendForTest(nullptr);
}

BENCHMARK_CAPTURE(Subsector, read_requests, ReadRequests)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Subsector, page_programs, Programs)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
