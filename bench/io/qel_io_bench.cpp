// Whole flash sequences of the device I/O object at real time on the
// simulated device: one subsector read (command 9, sixteen page requests
// and their replies) and one subsector write (erase with its busy wait,
// sixteen page programs with their read-back checks), each as a share of
// the 15000 ms a client waits for a flash request.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdint>

#include "platform/ftdi/d2xx.h"
#include "service/device/qel_io.h"
#include "sim/sim_ft_backend.h"
#include "tests/io/io_peers.h"
#include "tests/support/port_block.h"
#include "tests/support/temp_root.h"

namespace {

constexpr uint32_t kSubsector = 0xFE0000;
constexpr double kClientFlashWaitMs = 15000.0;

// A private root with its Temp folder and the port base, set before the
// peers are built.
struct RigRoot {
  TempRoot root;
  RigRoot() {
    TestPortBase();
    ::mkdir(root.Map("C:\\temp").c_str(), 0700);
  }
};

// One powered simulated device on the real clock and the I/O object with
// the stream parser's real peers (no client connected).
struct Rig : RigRoot, IoPeers {
  QelSimFtBackend bus;
  FT_HANDLE h = OpenPowered();
  QelIo io{h, ft, config.Registers(), status, service, logs, imaging};

  ~Rig() {
    ft.CloseHandle(h);
    QelFtSetBackendForTest(nullptr);
  }

  FT_HANDLE OpenPowered() {
    QelSimDeviceConfig device;
    bus.AddDevice(device);
    QelFtSetBackendForTest(&bus);
    FT_HANDLE handle = nullptr;
    ft.OpenHandle(device.serial, &handle);
    ft.SetPowerState_S02(handle, true);  // about 1.2 s of settling, as the service waits
    return handle;
  }
};

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Run(benchmark::State& state, bool write) {
  Rig rig;
  std::array<uint8_t, QEL_FLASH_SUBSECTOR_BYTES> data{};
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  double totalMs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (write) {
      rig.io.FlashEraseSubsector(kSubsector);
      rig.io.FlashWriteSubsector(kSubsector, data);
    } else {
      rig.io.FlashReadSubsector(kSubsector, data);
    }
    totalMs += Ms(std::chrono::steady_clock::now() - start);
  }
  const double perCallMs = totalMs / static_cast<double>(state.iterations());
  state.counters["sequence_ms"] = perCallMs;
  state.counters["share_of_client_wait"] = perCallMs / kClientFlashWaitMs;
  state.counters["decode_errors"] = static_cast<double>(rig.bus.Device(0).Stats().decodeErrors);
}

void SubsectorRead(benchmark::State& state) { Run(state, false); }
void SubsectorWrite(benchmark::State& state) { Run(state, true); }

BENCHMARK(SubsectorRead)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(SubsectorWrite)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
