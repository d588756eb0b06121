// Makes the simulated webcams the service's video back end "sim" where the
// simulated hardware is the FTDI backend and has a camera. This object is
// linked into the programs that offer the simulator (target
// qel_sim_backend), since nothing refers to it by name.
#include "platform/ftdi/ft_backend.h"
#include "service/camera/video_backend.h"
#include "sim/sim_video_source.h"

namespace {

bool Serves() { return QelSimVideoServes(QelFtCurrentBackend()); }

std::unique_ptr<QelVideoSource> Make() { return std::make_unique<QelSimVideoSource>(); }

const bool gRegistered = [] {
  QelRegisterVideoBackend("sim", QelVideoBackend{&Serves, &Make});
  return true;
}();

}  // namespace
