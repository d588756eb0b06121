// A device's full configuration load at real time on the simulated device:
// identity registers, the V2 flash configuration (block table, every block
// read page by page), the configuration's registers sent and the camera's
// settings, as a share of the 15000 ms a client waits for a loaded
// configuration.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <chrono>
#include <memory>

#include "common/config/qel_config.h"
#include "common/runtime/locked_status.h"
#include "sim/sim_video_source.h"
#include "service/client/service_dll_interface.h"
#include "service/device/ft_interface.h"
#include "service/device/qel.h"
#include "sim/sim_ft_backend.h"
#include "tests/support/port_block.h"
#include "tests/support/temp_root.h"

namespace {

constexpr double kClientConfigWaitMs = 15000.0;

void FullLoad(benchmark::State& state) {
  TempRoot root;
  TestPortBase();
  ::mkdir(root.Map("C:\\temp").c_str(), 0700);
  QelSimFtBackend bus;
  QelSimDeviceConfig device;
  bus.AddDevice(device);
  QelFtSetBackendForTest(&bus);
  {
    QelStatusWord status;
    QelConfig config;
    config.Array().Controller().ControllerKind = static_cast<uint32_t>(device.series);
    FtInterface ft;
    QelServiceDllInterface service{status};
    Qel qel(0, service, status, config, ft, QelSimVideoSources());
    qel.SetPowerState(true);  // about 1.2 s of settling, as the service waits
    if (!qel.CommTest()) state.SkipWithError("the simulated device did not answer");
    double totalMs = 0;
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      qel.LoadConfiguration(true);
      totalMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    const double perLoadMs = totalMs / static_cast<double>(state.iterations());
    state.counters["load_ms"] = perLoadMs;
    state.counters["share_of_client_wait"] = perLoadMs / kClientConfigWaitMs;
    state.counters["decode_errors"] = static_cast<double>(bus.Device(0).Stats().decodeErrors);
  }
  QelFtSetBackendForTest(nullptr);
}

BENCHMARK(FullLoad)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
