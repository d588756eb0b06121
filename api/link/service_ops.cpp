/*
 * Brings the link to the service up and down, with QEL_STATUS_SOCKETS_OK in the shared status word
 * as the record of whether it stands. Connect sets the bit only after the last channel group is
 * open, and Disconnect does nothing while it is clear. START and STOP both go out through
 * WriteStatusWord. Failures leave as thrown codes: Connect turns them into QEL_ERR_BAD_SERVICE,
 * while Disconnect closes the remaining groups and passes the original on.
 */
#include "api/link/service_ops.h"

#include <cerrno>

#include "api/link/connection_monitor.h"
#include "common/channel/channel_ids.h"
#include "common/channel/service_message.h"
#include "common/channel/status_exchange.h"
#include "common/runtime/log.h"
#include "common/runtime/qel_time.h"
#include "common/runtime/status_bits.h"

QelServiceOps::QelServiceOps(QelChannelCollection& channels, QelStatusWord& status, QelConnectionMonitor& monitor)
    : mChannels(channels), mStatus(status), mMonitor(monitor) {
  LogStatusMessage("ServiceOps ctor: Clearing QEL_STATUS_SOCKETS_OK");
  mStatus.ClearBits(QEL_STATUS_SOCKETS_OK);
}

// Only the bit is cleared: no STOP is sent and no channel closed, which is left to Disconnect.
QelServiceOps::~QelServiceOps() {
  LogStatusMessage("ServiceOps dtor: Clearing QEL_STATUS_SOCKETS_OK");
  mStatus.ClearBits(QEL_STATUS_SOCKETS_OK);
}

void QelServiceOps::Connect() {
  try {
    // Inside the try, so a failed Disconnect of the old link also reaches the caller as
    // QEL_ERR_BAD_SERVICE.
    if (mStatus.IsBitSet(QEL_STATUS_SOCKETS_OK)) Disconnect();
    LogTraceMessage("Connecting to service.");
    mChannels.OpenStatusChannels();
    NotifyConnect();
    mChannels.OpenDllChannels();
    mChannels.OpenServiceChannels();
    LogTraceMessage("Service connected.");
    LogStatusMessage("Connect: Setting QEL_STATUS_SOCKETS_OK");
    mStatus.SetBits(QEL_STATUS_SOCKETS_OK);
  } catch (QelErrorCode code) {
    LogErrorMessageQelError("Exception while connecting to service", code);
    LogStatusMessage("ConnectEx: Clearing QEL_STATUS_SOCKETS_OK");
    mStatus.ClearBits(QEL_STATUS_SOCKETS_OK);
    QelThrow(QEL_ERR_BAD_SERVICE);
  } catch (...) {
    LogErrorMessage("Unknown exception attempting to connect to service.", errno);
    LogStatusMessage("Connect EX: Clearing QEL_STATUS_SOCKETS_OK");
    mStatus.ClearBits(QEL_STATUS_SOCKETS_OK);
    QelThrow(QEL_ERR_BAD_SERVICE);
  }
}

void QelServiceOps::WriteStatusWord(uint32_t word) {
  // Lowest byte first whatever the host's byte order: 0x01020304 goes out as 04 03 02 01.
  const uint8_t bytes[QEL_STATUS_WORD_BYTES] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                                                 static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
  if (mChannels.Write(QEL_CHANNEL_ST_REQ, bytes, QEL_STATUS_WORD_BYTES) != QEL_STATUS_WORD_BYTES) {
    QelThrow(QEL_ERR_STATUS_NOT_WRITTEN);
  }
}

void QelServiceOps::NotifyConnect() {
  const uint64_t start = GetTickCount64Ms();
  for (;;) {
    try {
      WriteStatusWord(QelMsg::START);
      return;
    } catch (QelErrorCode code) {
      if (code != QEL_PLATFORM_PIPE_LISTENING) {
        LogErrorMessage("Request for service connect failed", code);
        throw;
      }
      LogInfoMessage("Request for service connect failed. rc=", code);
      // The time is checked only after a failed try: tries that fail at once come at about 0, 100,
      // 200 and so on up to 1000 ms.
      if (GetTickCount64Ms() - start >= QEL_NOTIFY_RETRY_LIMIT_MS) return;
      SleepMs(QEL_NOTIFY_RETRY_MS);
    }
  }
}

void QelServiceOps::NotifyDisconnect() {
  try {
    // The bit must still be set here, so Disconnect clears it only afterwards; cleared earlier,
    // the channels would close without a STOP.
    if (mStatus.IsBitSet(QEL_STATUS_SOCKETS_OK) && mMonitor.IsServiceCommunicating()) {
      WriteStatusWord(QelMsg::STOP);
      mChannels.WaitStatusDisconnect();
    }
  } catch (...) {
    mChannels.CloseStatusChannels();
    throw;
  }
  mChannels.CloseStatusChannels();
}

void QelServiceOps::Disconnect() {
  if (!mStatus.IsBitSet(QEL_STATUS_SOCKETS_OK)) return;
  try {
    NotifyDisconnect();
    LogStatusMessage("Disconnect: Clearing QEL_STATUS_SOCKETS_OK");
    mStatus.ClearBits(QEL_STATUS_SOCKETS_OK);
    mChannels.WaitServiceDisconnect();
    mChannels.CloseServiceChannels();
    mChannels.CloseDllChannels();
  } catch (QelErrorCode code) {
    LogErrorMessageQelError("Unable to disconnect from service", code);
    CloseAfterFailure();
    throw;
  } catch (...) {
    LogErrorMessage("Unknown exception. Unable to disconnect from service.", errno);
    CloseAfterFailure();
    throw;
  }
}

void QelServiceOps::CloseAfterFailure() {
  // The channels close also when the service kept them: left open, the next
  // connect would find them open and keep the old connections.
  mStatus.ClearBits(QEL_STATUS_SOCKETS_OK);
  // A failure here is swallowed so that Disconnect's rethrow passes on the first error, not this
  // one. The status channels are left out because NotifyDisconnect closes them on both its paths.
  try {
    mChannels.CloseServiceChannels();
    mChannels.CloseDllChannels();
  } catch (...) {
  }
}
