// Makes the simulated hardware selectable as QEL_FTDI_BACKEND=sim. This
// object is linked into the programs that offer the simulator (target
// qel_sim_backend), since nothing refers to it by name.
#include "platform/ftdi/ft_backend.h"
#include "sim/sim_ft_backend.h"

namespace {

const bool gRegistered = [] {
  QelFtRegisterBackend("sim", &QelSimCreateFtBackend);
  return true;
}();

}  // namespace
