/*
 * Builds one device object over one simulated device in steps: Make constructs and powers it, and
 * MakeOpen and MakeLinked carry it on to an opened or a communication-tested state.
 */
#include "tests/device/qel_fixture.h"

#include "sim/sim_video_source.h"

// The device object goes first: it uses every peer.
QelTest::~QelTest() { qel.reset(); }

Qel& QelTest::Make(const QelSimDeviceConfig& device, bool power) {
  bus.AddDevice(device);
  // Set before SetPowerState runs, which throws QEL_ERR_DEFAULT_CASE for a kind it does not know.
  config.Array().Controller().ControllerKind = static_cast<uint32_t>(device.series);
  qel = std::make_unique<Qel>(0, service, status, config, ft, sources ? sources : QelSimVideoSources());
  if (power) qel->SetPowerState(true);
  return *qel;
}

Qel& QelTest::MakeOpen(const QelSimDeviceConfig& device) {
  Make(device).Open();
  EXPECT_TRUE(qel->IsOpen());
  return *qel;
}

Qel& QelTest::MakeLinked(const QelSimDeviceConfig& device) {
  EXPECT_TRUE(Make(device).CommTest());
  return *qel;
}

uint32_t QelTest::ReadBack(uint32_t reg) {
  uint32_t value = 0;
  uint32_t valid = 0;
  qel->RegisterRead(reg, &value, &valid);
  return valid ? value : 0xDEADBEEF;
}
