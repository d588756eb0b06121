#include "tests/sim/sim_service_test.h"

#include <sys/stat.h>

#include "common/runtime/log.h"
#include "service/host/call_trace.h"
#include "tests/support/port_block.h"

SimServiceTest::SimServiceTest() { TraceClear(); }

bool SimServiceTest::Prepare() {
  // The peers' threads poll on the clock; only the worker moves it, by its
  // sleeps and by 50 us per clock read (the reply polls do not sleep).
  clock.DriveFromThisThread(50000);
  LogResetForTest();
  ErrorSetLogProperties(QEL_LOG_PROPERTY_LEVEL, QEL_LOG_STATUS);
  TestPortBase();
  // The raw dump's folder.
  EXPECT_EQ(::mkdir(root.Map("C:\\temp").c_str(), 0700), 0);
  return true;
}

void SimServiceTest::ExpectCleanDecode() {
  const QelSimStats stats = Device().Stats();
  EXPECT_EQ(stats.decodeErrors, 0u);
  EXPECT_EQ(stats.transactionErrors, 0u);
}
