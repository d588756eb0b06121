#include "service/host/service_thread.h"

#include "common/runtime/log.h"
#include "common/runtime/qel_time.h"
#include "common/runtime/status_bits.h"
#include "service/host/call_trace.h"
#include "service/host/service_handler.h"

namespace {
constexpr int kStartPollMs = 100;
constexpr int kIdleSleepMs = 16;
constexpr uint32_t kTraceRun = 0x109;
}  // namespace

QelServiceThread::QelServiceThread(QelServiceHandler* handler) : mHandler(handler) {
  LogStatusMessage(
      "Thread ctor: Clearing QEL_STATUS_USB, QEL_STATUS_ORV, QEL_STATUS_POWER, QEL_STATUS_SVC_VALID, "
      "QEL_STATUS_SVC_ERROR");
  mStatus.ClearBits(QEL_STATUS_USB | QEL_STATUS_ORV | QEL_STATUS_POWER | QEL_STATUS_SVC_VALID |
                    QEL_STATUS_SVC_ERROR);
}

QelServiceThread::~QelServiceThread() {
  LogStatusMessage("Thread dtor: Clearing QEL_STATUS_SVC_VALID, QEL_STATUS_SVC_ERROR");
  mStatus.ClearBits(QEL_STATUS_SVC_VALID | QEL_STATUS_SVC_ERROR);
  mDll.reset();
}

bool QelServiceThread::ServiceRunning() const { return mHandler->GetStatus() == SERVICE_RUNNING; }

// True once for every client that the status thread dropped since the last
// call. A drop counter rather than two looks at QEL_STATUS_SVC_CONN: a
// client dropped and another connected between two looks would otherwise go
// unseen, and the new client would inherit the old one's devices.
bool QelServiceThread::NewDisconnect() {
  if (!mDll) return false;
  const uint32_t drops = mDll->ClientDrops();
  const bool dropped = drops != mClientDropsSeen;
  mClientDropsSeen = drops;
  return dropped;
}

uint32_t QelServiceThread::Run() {
  QelTraceScope trace(kTraceRun);
  // Wait only while the service is starting. A stop can come between two
  // looks (start-pending, running, stop-pending): waiting for "running"
  // would then never end, and the stop waits for this thread.
  while (mHandler->GetStatus() == SERVICE_START_PENDING) SleepMs(kStartPollMs);
  if (!ServiceRunning()) return 0;

  mDll = std::make_unique<QelServiceDllInterface>(mStatus);
  while (ServiceRunning()) {
    // No device is open yet, so a client that went away leaves nothing to close.
    if (NewDisconnect()) LogDebugMessage("Client gone: its channels are closed");
    uint32_t code;
    if (mHandler->MessageAvailable(&code)) {
      LogInfoMessage("Service control code taken: code=", code);
    } else {
      SleepMs(kIdleSleepMs);
    }
  }
  return 0;
}
