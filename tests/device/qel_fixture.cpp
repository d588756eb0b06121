#include "tests/device/qel_fixture.h"

#include <sys/stat.h>

#include "common/runtime/log.h"
#include "service/camera/video_source_selection.h"
#include "service/host/call_trace.h"
#include "tests/support/port_block.h"

QelTest::QelTest() { TraceClear(); }

// The device object goes first: it uses every peer.
QelTest::~QelTest() { qel.reset(); }

bool QelTest::Prepare() {
  // Only the worker (this thread) moves the clock: by its sleeps and by
  // 50 us per clock read, so that reply polls without sleeps still end.
  clock.DriveFromThisThread(50000);
  LogResetForTest();
  ErrorSetLogProperties(QEL_LOG_PROPERTY_LEVEL, QEL_LOG_STATUS);
  TestPortBase();
  // The raw dump's folder.
  EXPECT_EQ(::mkdir(root.Map("C:\\temp").c_str(), 0700), 0);
  return true;
}

Qel& QelTest::Make(const QelSimDeviceConfig& device, bool power) {
  bus.AddDevice(device);
  config.Array().Controller().ControllerKind = static_cast<uint32_t>(device.series);
  qel = std::make_unique<Qel>(0, service, status, config, ft, QelVideoSources(QelVideoSourceKind::Sim));
  if (power) qel->SetPowerState(true);
  return *qel;
}

Qel& QelTest::MakeOpen(const QelSimDeviceConfig& device) {
  Make(device).Open();
  EXPECT_TRUE(qel->IsOpen());
  return *qel;
}

uint32_t QelTest::ReadBack(uint32_t reg) {
  uint32_t value = 0;
  uint32_t valid = 0;
  qel->RegisterRead(reg, &value, &valid);
  return valid ? value : 0xDEADBEEF;
}

void QelTest::ExpectNoDecodeErrors() {
  const QelSimStats stats = Device().Stats();
  EXPECT_EQ(stats.decodeErrors, 0u);
  EXPECT_EQ(stats.transactionErrors, 0u);
}
