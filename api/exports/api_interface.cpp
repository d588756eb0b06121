#include "api/exports/api_interface.h"

#include "common/runtime/last_error.h"
#include "common/runtime/log.h"
#include "common/runtime/qel_time.h"

namespace {
constexpr uint32_t kTdChannel = 1;
constexpr uint32_t kFdChannel = 2;
}  // namespace

void QelApiInterface::ValidateCanCall(uint32_t mask) {
  mLink.InitializeMonitor();
  if (mask == QEL_GATE_MONITOR_ONLY) return;
  try {
    WaitService();
  } catch (QelErrorCode code) {
    LogErrorMessageQelError("Unable to connect to QelService", code);
    throw;
  } catch (...) {
    LogErrorMessage("Unknown error while connecting to QelService");
    throw;
  }
  if ((mask & QEL_GATE_CLOSED) != 0 && mLink.IsHandleOpen()) QelThrow(QEL_ERR_NOT_CLOSED);
  if (!mLink.IsUsbConnected()) QelThrow(QEL_ERR_GATE_USB);
  if ((mask & QEL_GATE_OPEN) != 0 && !mLink.IsHandleOpen()) QelThrow(QEL_ERR_NOT_OPENED);
  if ((mask & QEL_GATE_ACTIVE) != 0 && !IsActive()) QelThrow(QEL_ERR_NOT_ACTIVE);
  if ((mask & QEL_GATE_NOT_STARTED) != 0 && mLink.IsStarted()) QelThrow(QEL_ERR_STARTED);
}

void QelApiInterface::WaitService() {
  const uint64_t deadline = GetTickCount64Ms() + QEL_SERVICE_WAIT_MS;
  while (GetTickCount64Ms() < deadline) {
    try {
      ValidateService();
      break;
    } catch (QelErrorCode) {
      SleepMs(QEL_SERVICE_POLL_MS);
    }
  }
  ValidateService();
  mLink.WaitClientConnect();
}

void QelApiInterface::ValidateService() {
  if (!mLink.IsServiceConnected()) QelThrow(QEL_ERR_BAD_SERVICE);
  if (!mLink.IsServiceCommunicating()) QelThrow(QEL_ERR_BAD_SERVICE_COMM);
}

bool QelApiInterface::IsActive() {
  if (mLink.IsStarted()) return true;
  if (mTdFrameBytes != 0 && mLink.BytesAvailable(kTdChannel) >= mTdFrameBytes) return true;
  return mFdFrameBytes != 0 && mLink.BytesAvailable(kFdChannel) >= mFdFrameBytes;
}

uint32_t QelApiInterface::RunTest(uint16_t device, uint32_t a, uint32_t b) {
  mLink.SetActiveDevice(device);
  return mLink.RunTest(a, b);
}

void QelApiInterface::SetTest(uint32_t value) { ErrorSetTest(value); }

uint32_t QelApiInterface::Test() const { return ErrorGetTest(); }
