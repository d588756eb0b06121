/*
 * Brings the service up and down around each test. StartService waits for the running state before
 * the client connects, and TearDown unwinds in the opposite direction, with the log reset at both
 * ends.
 */
#include "tests/host/worker_service_fixture.h"

#include "common/runtime/log.h"
#include "common/runtime/status_bits.h"
#include "platform/ftdi/ft_backend.h"
#include "platform/scm/scm.h"
#include "tests/support/port_block.h"

void WorkerServiceTest::SetUp() {
  LogResetForTest();
  TestPortBase();
}

void WorkerServiceTest::TearDown() {
  // Null if the test never started the service. The dispatcher's thread holds a raw pointer to
  // mHandler, so it must be stopped and joined before the handler is freed.
  if (mDispatcher) {
    EXPECT_EQ(SendControl(kName, SERVICE_CONTROL_STOP), 0u);
    EXPECT_TRUE(mDispatcher->Join());
  }
  mDispatcher.reset();
  mHandler.reset();
  QelFtSetBackendForTest(nullptr);
  LogResetForTest();
}

void WorkerServiceTest::StartService() {
  RegisterTestService(kName);
  mHandler = std::make_unique<QelServiceHandler>(kName);
  mDispatcher = std::make_unique<DispatcherThread>([this] { return QelServiceHandler::Connect(mHandler.get()); });
  ASSERT_TRUE(WaitForState(kName, SERVICE_RUNNING));
  ASSERT_TRUE(mLink.Connect());
}

std::string WorkerServiceTest::Log() const { return ReadFileText(mRoot.LogFile()); }

size_t WorkerServiceTest::LogCount(const std::string& text) const { return CountOccurrences(Log(), text); }

size_t WorkerServiceTest::ErrorAnswers() const {
  size_t n = 0;
  for (uint32_t word : mLink.StatusWords()) n += (word & QEL_STATUS_SVC_ERROR) ? 1 : 0;
  return n;
}
