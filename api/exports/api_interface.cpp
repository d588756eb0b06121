#include "api/exports/api_interface.h"

#include "common/channel/channel_ids.h"
#include "common/runtime/last_error.h"
#include "common/runtime/log.h"
#include "common/runtime/qel_time.h"
#include "platform/sockets/peer_owner.h"

namespace {

// The port that the link tried first, in words, for a service that did not
// come: the service's status port, at the base in use.
std::string UnansweredPort() {
  const int32_t port = QelChannelPort(QEL_CHANNEL_ST_REPLY);
  const std::string where =
      std::to_string(port) + ", QelService's status port at port base " + std::to_string(QelPortBase());
  if (!QelLoopbackPortHolder(port).found) return "nothing listens on port " + where;
  return "port " + where + ", does not answer";
}

// True when the channel's library buffer holds one whole frame of the
// stream; a stream without a known frame size holds none.
bool HoldsWholeFrame(QelDllServiceInterface& link, const TQelReadFramesInfo& info) {
  if (info.frameSize == 0) return false;
  return uint64_t{link.BytesAvailable(info.channel)} >= uint64_t{info.frameSize} * 4;
}
}  // namespace

QelApiInterface::QelApiInterface() {
  mTdInfo.channel = QEL_CHANNEL_TD;
  mFdInfo.channel = QEL_CHANNEL_FD;
}

void QelApiInterface::ValidateCanCall(uint32_t mask) {
  const uint64_t since = GetTickCount64Ms();
  // A QEL_PORT_BASE that is no base was meant all the same: the link is not
  // made on the default ports, where another service may answer.
  if (const std::string problem = QelPortBaseProblem(); !problem.empty()) FailUnreachable(problem);
  mLink.InitializeMonitor();
  if (mask == QEL_GATE_MONITOR_ONLY) return;
  try {
    WaitService(since);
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

void QelApiInterface::WaitService(uint64_t sinceMs) {
  const uint64_t deadline = GetTickCount64Ms() + QEL_SERVICE_WAIT_MS;
  for (;;) {
    while (GetTickCount64Ms() < deadline) {
      try {
        ValidateService();
        break;
      } catch (QelErrorCode) {
        FailOnPeerRefusal(sinceMs);
        SleepMs(QEL_SERVICE_POLL_MS);
      }
    }
    try {
      ValidateService();
    } catch (QelErrorCode code) {
      FailOnPeerRefusal(sinceMs);
      FailUnanswered(code);
    }
    mLink.WaitClientConnect();
    // The link may have gone while its channels were awaited; the gate then
    // waits for the next one within the same deadline rather than judge on
    // the status of a link that went.
    try {
      ValidateService();
      return;
    } catch (QelErrorCode code) {
      if (GetTickCount64Ms() >= deadline) FailUnanswered(code);
    }
  }
}

void QelApiInterface::FailOnPeerRefusal(uint64_t sinceMs) {
  const std::string why = mLink.PeerRefusal(sinceMs);
  if (!why.empty()) FailUnreachable(why);
}

void QelApiInterface::FailUnreachable(const std::string& why) {
  // The service cannot be reached, and waiting will not change that: the
  // call fails now, saying why, in the last-error text and the log, with a
  // raising site of its own that tells an application not to wait either.
  LogErrorMessage("Unable to connect to QelService: " + why);
  ErrorSetWithReason(QEL_ERR_BAD_SERVICE_FINAL, why);
  QelThrow(QEL_ERR_BAD_SERVICE_FINAL);
}

void QelApiInterface::FailUnanswered(QelErrorCode code) {
  const std::string why = UnansweredPort();
  LogErrorMessage("Unable to connect to QelService: " + why);
  ErrorSetWithReason(code, why);
  QelThrow(code);
}

std::string QelApiInterface::ExplainUnreachable(QelErrorCode code, uint64_t sinceMs) {
  switch (QelErrorWithoutSite(code)) {
    case QEL_ERR_BAD_SERVICE:
    case QEL_ERR_BAD_SERVICE_COMM:
    case QEL_ERR_SERVICE_UNAVAILABLE:
    case QEL_ERR_SERVICE_CONNECT_TIMEOUT:
    case QEL_ERR_RESPONSE_TIMEOUT:
      break;
    default:
      return {};
  }
  // A port held by another user's process, or the service refusing this
  // user, is the reason already given (FailOnPeerRefusal).
  if (!mLink.PeerRefusal(sinceMs).empty()) return {};
  std::string why = mLink.PeerCrowding(sinceMs);
  if (!why.empty()) ErrorSetWithReason(code, why);
  return why;
}

void QelApiInterface::ValidateService() {
  if (!mLink.IsServiceConnected()) QelThrow(QEL_ERR_BAD_SERVICE);
  // Communicating counts only with a status reply of the link that stands
  // now: after the service went, the word keeps its last status until the
  // monitor's next exchange fails, and a service that came up in its place
  // is known only from its own first reply.
  if (!mLink.IsServiceCommunicating() || !mLink.IsStatusCurrent()) QelThrow(QEL_ERR_BAD_SERVICE_COMM);
}

bool QelApiInterface::IsActive() {
  // Playback reads pass the gate: the device is not started then.
  if (SourceFileActive()) return true;
  if (mLink.IsStarted()) return true;
  return HoldsWholeFrame(mLink, mTdInfo) || HoldsWholeFrame(mLink, mFdInfo);
}

uint32_t QelApiInterface::RunTest(uint16_t device, uint32_t a, uint32_t b) {
  SetActiveDevice(device);
  return mLink.RunTest(a, b);
}

void QelApiInterface::SetTest(uint32_t value) { ErrorSetTest(value); }

uint32_t QelApiInterface::Test() const { return ErrorGetTest(); }
