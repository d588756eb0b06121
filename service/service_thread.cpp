#include "service/service_thread.h"

#include "common/log.h"
#include "common/qel_time.h"
#include "service/service_handler.h"

namespace {
constexpr int kStartPollMs = 100;
constexpr int kIdleSleepMs = 16;
}  // namespace

QelServiceThread::QelServiceThread(QelServiceHandler* handler) : mHandler(handler) {}

bool QelServiceThread::ServiceRunning() const { return mHandler->GetStatus() == SERVICE_RUNNING; }

uint32_t QelServiceThread::Run() {
  // Wait only while the service is starting. A stop can come between two
  // looks (start-pending, running, stop-pending): waiting for "running"
  // would then never end, and the stop waits for this thread.
  while (mHandler->GetStatus() == SERVICE_START_PENDING) SleepMs(kStartPollMs);
  while (ServiceRunning()) {
    uint32_t code;
    if (mHandler->MessageAvailable(&code)) {
      LogInfoMessage("Service control code taken: code=", code);
    } else {
      SleepMs(kIdleSleepMs);
    }
  }
  return 0;
}
