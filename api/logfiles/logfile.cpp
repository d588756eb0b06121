/*
 * Sends one log target's start, stop and file name requests to the service, weighing the target's
 * own active flag against the logging bit the service reports, which LoggingBit picks from the
 * mask.
 */
#include "api/logfiles/logfile.h"

#include "api/link/dll_service_interface.h"
#include "common/runtime/status_bits.h"

namespace {

// The service's status bit of a log kind; 0 for the configuration file,
// which the service never logs.
uint32_t LoggingBit(uint32_t mask) {
  // Matches single kinds only: a combined mask such as 3 gives 0.
  switch (mask) {
    case 1:
      return QEL_STATUS_TD_LOGGING;
    case 2:
      return QEL_STATUS_FD_LOGGING;
    case 16:
      return QEL_STATUS_IM_LOGGING;
    case 4:
      return QEL_STATUS_ST_LOGGING;
    default:
      return 0;
  }
}

}  // namespace

void QelLogfile::Initialize(uint32_t mask, std::string suffix, std::string extension) {
  mSourceMask = mask;
  mSuffix = std::move(suffix);
  mExtension = std::move(extension);
}

void QelLogfile::Clear() {
  mPath.clear();
  mEnabled = false;
  mActive = false;
}

bool QelLogfile::ServiceLogging() const {
  const uint32_t bit = LoggingBit(mSourceMask);
  return bit != 0 && mLink.GetSystemState(bit);
}

void QelLogfile::SetLoggingState(uint32_t state) {
  const bool on = state == 1;
  if (on) {
    if (!mActive || !ServiceLogging()) mLink.StartLogging(mSourceMask);
  } else if (mActive || ServiceLogging()) {
    mLink.StopLogging(mSourceMask);
  }
  // Set only after the request has returned: one that throws leaves both flags as they were.
  mEnabled = on;
  mActive = on;
}

void QelLogfile::UpdateFilename() { mLink.UpdateLogfileName(mSourceMask, mPath); }
