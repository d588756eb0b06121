/*
 * Turns library calls into numbered request records for the service and brings back replies, text,
 * registers, images and acquisition data. A call runs WriteMessage, then WriteMessageData if there
 * is a payload, then ProcessResultMessage, which matches the reply against mSequence; the reply
 * must be taken before the next request is written, because WriteMessage empties the reply channel
 * first. Stream data goes through ReadDataChannel, which counts consumed bytes and gives them back
 * to the service through ReleaseClientUsage, itself a full request and reply. The monitor supplies
 * the status that decides how long to wait and whether data can still come. Nothing here locks
 * around an exchange, so callers must not interleave two of them.
 */
#include "api/link/dll_service_interface.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/channel/channel_ids.h"
#include "common/channel/status_exchange.h"
#include "common/runtime/last_error.h"
#include "common/runtime/log.h"
#include "common/runtime/qel_time.h"
#include "common/runtime/status_bits.h"

namespace {

// The field includes the ending zero, so the longest string that fits has 255 bytes.
constexpr uint32_t kInitFieldBytes = 256;
constexpr uint32_t kInitFields = 4;
// Upper limit of one discarding read, which bounds the scratch buffer however much is stored.
constexpr uint32_t kStaleDropPieceBytes = 65536;
constexpr uint32_t kImagePollMs = 1;
// Device status words used here.
constexpr int kWordFdQueued = 12;
// The two queued words count units of 65536 bytes; ServiceBytesAvailable shifts them up by 16.
constexpr int kWordTdQueued = 13;
constexpr int kWordFifoPercent = 14;
// Holds two percentages: TD in the low byte, FD in the high byte.
constexpr int kWordServicePercent = 15;

// The trace line of a request record: its message name and code, then its
// parameters and sequence number as signed decimals.
std::string RequestLine(const char* lead, const TQelServiceMessage& msg) {
  char line[512];
  std::snprintf(line, sizeof line, "%s%s (0x%X), param1=%d, param2=%d, seq=%d", lead, MessageString(msg).c_str(),
                msg.message, static_cast<int32_t>(msg.param1), static_cast<int32_t>(msg.param2),
                static_cast<int32_t>(msg.seq));
  return line;
}

}  // namespace

// Averages the library's and the service's fill level for each channel, then weights the channels:
// one enabled channel counts in full, two count half each. With both enabled, TD at 40 and 60
// gives 50, FD at 20 and 40 gives 30, and the figure is 25 + 15 = 40. The fifo level does not
// enter the figure; it only competes for *largest.
uint32_t QelMemoryUseFigure(bool tdEnabled, bool fdEnabled, uint32_t libraryTd, uint32_t libraryFd,
                            uint32_t serviceTd, uint32_t serviceFd, uint32_t fifo, uint32_t* largest) {
  const float tdWeight = tdEnabled ? (fdEnabled ? 0.5f : 1.0f) : 0.0f;
  const float fdWeight = fdEnabled ? (tdEnabled ? 0.5f : 1.0f) : 0.0f;
  const uint32_t td = (serviceTd + libraryTd) / 2;
  const uint32_t fd = (serviceFd + libraryFd) / 2;
  // The index is what the caller receives: 1 for the fifo, 4 for TD, 5 for FD. Slots 0, 2 and 3
  // stay zero, so 0 is reported only when all levels are zero. The enable flags play no part in
  // this choice.
  const uint32_t candidates[6] = {0, fifo, 0, 0, td, fd};
  uint32_t best = 0;
  for (uint32_t i = 1; i < 6; ++i) {
    // The strict comparison keeps the lower index on a tie: fifo 50 and TD 50 report 1.
    if (candidates[i] > candidates[best]) best = i;
  }
  *largest = best;
  // Each share is cut to an integer before the sum, so TD 51 and FD 51 with both enabled give 25 +
  // 25 = 50, not 51.
  return static_cast<uint32_t>(static_cast<float>(td) * tdWeight) +
         static_cast<uint32_t>(static_cast<float>(fd) * fdWeight);
}

// mOps and mMonitor refer to each other, so whichever is built first may only store the reference
// it gets. The monitor's constructor already clears bits in mStatusWord, so that member has to be
// built before the monitor.
QelDllServiceInterface::QelDllServiceInterface()
    : mOps(mChannels, mStatusWord, mMonitor), mMonitor(mChannels, mOps, mStatusWord, mDeviceWords) {
  ResetUpdateCheck(0);
}

// The monitor's destructor joins the threads, and these use the channels, mOps and the status
// words. Those members must therefore outlive the monitor, which member declaration order decides.
QelDllServiceInterface::~QelDllServiceInterface() = default;

// ---------------------------------------------------------------------------
// Life cycle and status

void QelDllServiceInterface::InitializeMonitor() {
  // After one successful start later calls do nothing until DisconnectService sets the flag again.
  if (!mMonitorStart) return;
  const uint64_t since = GetTickCount64Ms();
  // Taken before Init, so the callback asks only about refusals from this start on; a refusal ends
  // the wait before its 5000 ms are over.
  mMonitor.Init([&] { return !mPeers.Refusal(since).empty(); });
  // Also reached when Init ended without a communicating service, since the monitor thread goes on
  // trying by itself. If Init throws, the flag stays set and the next call starts again.
  mMonitorStart = false;
}

void QelDllServiceInterface::DisconnectService() {
  // The monitor must be stopped before the channels are disconnected; a running one would take the
  // loss for a departed service and connect again.
  mMonitor.Stop(true);
  mOps.Disconnect();
  mMonitorStart = true;
}

uint32_t QelDllServiceInterface::BytesAvailable(uint32_t channel) const {
  if (!QelIsDataChannelId(channel)) QelThrow(QEL_ERR_NOT_DATA_CHANNEL);
  // A negative count from the collection is reported as 0 instead of wrapping to a huge unsigned
  // number.
  return static_cast<uint32_t>(std::max<int64_t>(mChannels.BytesAvailable(channel), 0));
}

uint32_t QelDllServiceInterface::ServiceBytesAvailable(uint32_t channel) {
  uint16_t words[QEL_DEVICE_STATUS_WORDS] = {};
  // The fetch comes first because it may run a status exchange, and IsBlocked below then judges
  // the refreshed word.
  const bool fetched = mMonitor.FetchVhdlStatus(words, sizeof words);
  if (!QelIsDataChannelId(channel)) QelThrow(QEL_ERR_NOT_DATA_CHANNEL);
  // A blocked service counts as holding a full channel, whatever the queued words say and even
  // when the fetch failed.
  if (mMonitor.IsBlocked()) return QEL_SERVICE_CHANNEL_BYTES;
  if (!fetched) return 0;
  // A queued word of 3 gives 3 * 65536 = 196608 bytes. The check above leaves only data channels
  // here.
  return static_cast<uint32_t>(words[channel == QEL_CHANNEL_TD ? kWordTdQueued : kWordFdQueued]) << 16;
}

uint32_t QelDllServiceInterface::PercentMemoryUsed(bool tdEnabled, bool fdEnabled, uint32_t* largest) {
  *largest = 0;
  try {
    uint16_t words[QEL_DEVICE_STATUS_WORDS] = {};
    // These stand in when no status can be fetched: the service then counts as full. With only TD
    // enabled and the library's TD buffer at 20, the figure is (100 + 20) / 2 = 60.
    uint32_t serviceTd = 100, serviceFd = 100, fifo = 100;
    if (mMonitor.FetchVhdlStatus(words, sizeof words)) {
      // A word of 0x3C28 means TD 40 (0x28) and FD 60 (0x3C).
      serviceTd = words[kWordServicePercent] & 0xFFu;
      serviceFd = words[kWordServicePercent] >> 8;
      fifo = words[kWordFifoPercent];
    }
    return QelMemoryUseFigure(tdEnabled, fdEnabled, static_cast<uint32_t>(mChannels.PercentUsed(QEL_CHANNEL_TD)),
                              static_cast<uint32_t>(mChannels.PercentUsed(QEL_CHANNEL_FD)), serviceTd, serviceFd,
                              fifo, largest);
  } catch (QelErrorCode code) {
    // Failures are logged and answered with 0, so a caller cannot tell them from empty buffers by
    // the return value.
    LogErrorMessageQelError("Exception while calculating memory usage", code);
  } catch (...) {
    LogErrorMessage("Unknown exception while calculating memory usage.", errno);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Requests and replies

void QelDllServiceInterface::SetReadTimeout(uint32_t ms) {
  mReadTimeoutMs.store(ms);
  mChannels.SetReadTimeoutMs(ms);
}

uint64_t QelDllServiceInterface::DrainChannel(uint32_t channel) {
  uint64_t dropped = 0;
  std::vector<uint8_t> scratch;
  // The count is read again after each piece, so bytes that arrive during the drain go too. 150000
  // stored bytes leave as 65536, 65536 and 18928.
  for (int64_t stored = mChannels.BytesAvailable(channel); stored > 0; stored = mChannels.BytesAvailable(channel)) {
    const auto n = static_cast<uint32_t>(std::min<int64_t>(stored, kStaleDropPieceBytes));
    scratch.resize(n);
    const uint32_t got = mChannels.Read(channel, scratch.data(), n);
    // An empty read ends the loop although the count promised bytes; otherwise the loop could spin
    // on a channel that delivers nothing.
    if (got == 0) break;
    dropped += got;
  }
  return dropped;
}

// Only drops and logs. Unlike DropReceivedData it adds nothing to the client usage.
void QelDllServiceInterface::DropStaleBytes(uint32_t channel) {
  const uint64_t dropped = DrainChannel(channel);
  if (dropped > 0) {
    LogInfoMessage("Dropped bytes left from an earlier request: channel, bytes =", channel,
                   static_cast<uint32_t>(dropped));
  }
}

void QelDllServiceInterface::DropReceivedData() {
  for (const uint32_t channel : {QEL_CHANNEL_TD, QEL_CHANNEL_FD, QEL_CHANNEL_IMAGE}) {
    const uint64_t dropped = DrainChannel(channel);
    if (dropped == 0) continue;
    // Dropped bytes count as consumed: the service, which took them off its
    // credit when it sent them, gets them back with the next usage report.
    mChannels.ReserveClientUsage(channel, static_cast<uint32_t>(std::min<uint64_t>(dropped, UINT32_MAX)));
    LogInfoMessage("Dropped data of an ended acquisition: channel, bytes =", channel,
                   static_cast<uint32_t>(std::min<uint64_t>(dropped, UINT32_MAX)));
  }
}

void QelDllServiceInterface::WriteMessage(uint32_t code, uint32_t param1, uint32_t param2) {
  // The number advances even when the send then fails, so a late reply to a failed request cannot
  // match a later one.
  ++mSequence;
  // Cleared here so that a value found later belongs to this request's reply.
  mLastReplyError = 0;
  const TQelServiceMessage msg = QelRequestMessage(code, mSequence, param1, param2);
  uint8_t bytes[QEL_SERVICE_MESSAGE_BYTES];
  QelEncodeMessage(msg, bytes);
  uint32_t written = 0;
  try {
    // Must come before the write: afterwards the drop could take this request's own reply.
    DropStaleBytes(QEL_CHANNEL_MSG_REPLY);
    written = mChannels.Write(QEL_CHANNEL_MSG_REQ, bytes, QEL_SERVICE_MESSAGE_BYTES);
  } catch (QelErrorCode failure) {
    LogErrorMessageQelError("Exception while sending message to service", failure);
    if (LogLevelEnabled(QEL_LOG_INFO)) {
      LogInfoMessage(RequestLine("Last Message: ", msg));
    }
    throw;
  }
  if (LogLevelEnabled(QEL_LOG_TRACE)) {
    LogTraceMessage(RequestLine("DLL: Message written: ", msg));
  }
  if (written != QEL_SERVICE_MESSAGE_BYTES) QelThrow(QEL_ERR_REQUEST_NOT_WRITTEN);
}

void QelDllServiceInterface::WriteMessageData(const uint8_t* data, uint32_t n) {
  // Requests without a payload end here, before data is touched, so data may be null when n is 0.
  if (n == 0) return;
  uint32_t done = 0;
  try {
    // The request channel's buffer is smaller than the longest payload: the
    // payload goes in pieces that fit.
    while (done < n) {
      const uint32_t piece = std::min(n - done, QEL_REPLY_PIECE_BYTES);
      // A partial write is accepted and the next piece starts where it ended; only a write of
      // nothing stops the loop, and the shortfall then throws below.
      const uint32_t got = mChannels.Write(QEL_CHANNEL_MSG_REQ, data + done, piece);
      if (got == 0) break;
      done += got;
    }
  } catch (QelErrorCode failure) {
    LogErrorMessageQelError("Exception while sending data to service", failure);
    throw;
  }
  if (done != n) QelThrow(QEL_ERR_PAYLOAD_NOT_WRITTEN);
}

// An empty read counts as a timeout and is repeated once, so the caller may wait twice the read
// timeout. A partial read is returned as it is, and the caller judges the size.
uint32_t QelDllServiceInterface::ReadReply(uint8_t* dst, uint32_t n) {
  uint32_t got = mChannels.Read(QEL_CHANNEL_MSG_REPLY, dst, n);
  if (got == 0) {
    LogInfoMessage("Timeout waiting for response from last message. Trying again");
    got = mChannels.Read(QEL_CHANNEL_MSG_REPLY, dst, n);
  }
  return got;
}

void QelDllServiceInterface::ReadMessage(TQelServiceMessage* msg) {
  uint8_t bytes[QEL_SERVICE_MESSAGE_BYTES];
  const uint32_t got = ReadReply(bytes, QEL_SERVICE_MESSAGE_BYTES);
  if (got == 0) {
    LogErrorMessage("Timeout at second attempt.");
    QelThrow(QEL_ERR_RESPONSE_TIMEOUT);
  }
  // A partial record is refused, not completed by another read. *msg keeps its old content on both
  // failures.
  if (got != QEL_SERVICE_MESSAGE_BYTES) {
    LogErrorMessage("Incomplete reply from service. Bytes expected, bytes received:", QEL_SERVICE_MESSAGE_BYTES, got);
    QelThrow(QEL_ERR_REPLY_SIZE);
  }
  *msg = QelDecodeMessage(bytes);
}

// Takes the reply to the request written last. An error code is judged before the sequence number,
// and *result is written only for a good reply with the right number.
void QelDllServiceInterface::ProcessResultMessage(uint32_t* result, bool longWait) {
  TQelServiceMessage reply{};
  try {
    // The timeout belongs to the channel collection, not to this call, so both ways out of the
    // read set it back to QEL_REPLY_WAIT_MS. It goes to that fixed value, not to whatever was set
    // before.
    if (longWait) SetReadTimeout(QEL_REPLY_LONG_WAIT_MS);
    ReadMessage(&reply);
    if (LogLevelEnabled(QEL_LOG_TRACE)) {
      char line[512];
      std::snprintf(line, sizeof line, "Response received. message=%s (0x%X), result=%d, seq=%d",
                    MessageString(reply).c_str(), reply.message, static_cast<int32_t>(reply.result),
                    static_cast<int32_t>(reply.seq));
      LogTraceMessage(line);
    }
  } catch (...) {
    SetReadTimeout(QEL_REPLY_WAIT_MS);
    throw;
  }
  SetReadTimeout(QEL_REPLY_WAIT_MS);
  if (reply.errorCode != 0) {
    mLastReplyError = reply.errorCode;
    ErrorSet(reply.errorCode);
    QelThrow(reply.errorCode);
  }
  if (reply.seq != mSequence) {
    LogErrorMessage("Out-of-sequence message count received by DLL: expected, received = ", mSequence, reply.seq);
    // The late answer of an earlier request: the service answers in order,
    // so this request's own answer follows. Taken off here, it cannot fail
    // the next request in turn, whose stale-byte drop may come before it.
    if (reply.seq < mSequence) {
      uint8_t own[QEL_SERVICE_MESSAGE_BYTES];
      const uint32_t got = mChannels.Read(QEL_CHANNEL_MSG_REPLY, own, QEL_SERVICE_MESSAGE_BYTES);
      if (got > 0) LogInfoMessage("Dropped the reply that followed a late one. Bytes:", got);
    }
    QelThrow(QEL_ERR_REPLY_SEQUENCE);
  }
  // Callers without interest in the result pass null.
  if (result) *result = reply.result;
  // Reached only by a good, matching reply, so the status words of a failed or late one are never
  // taken over.
  mMonitor.UpdateStatusFromMessageReply(reply.deviceStatus, reply.systemStatus);
}

// Differs from the pointer overload in more than the result: it runs no status exchange first, and
// the caller chooses the wait.
void QelDllServiceInterface::ProcessResultMessage(bool longWait) { ProcessResultMessage(nullptr, longWait); }

void QelDllServiceInterface::ProcessResultMessage(uint32_t* result) {
  // Waits for a fresh status so that IsConfigLoaded below is current; until the configuration is
  // loaded the reply gets the long wait. A false answer is ignored and the reply still read. If
  // the wait runs into its 15000 ms limit it throws, and the unread reply is left for the next
  // WriteMessage to drop.
  mMonitor.RequestUpdate();
  ProcessResultMessage(result, !mMonitor.IsConfigLoaded());
}

void QelDllServiceInterface::ProcessResultMessage() { ProcessResultMessage(static_cast<uint32_t*>(nullptr)); }

// Collects the payload that follows a reply on the same channel; the buffer must hold n bytes.
void QelDllServiceInterface::ReadMessageData(uint8_t* buffer, uint32_t n) {
  uint32_t done = 0;
  int empty = 0;
  while (done < n) {
    const uint32_t piece = std::min(n - done, QEL_REPLY_PIECE_BYTES);
    const uint32_t got = mChannels.Read(QEL_CHANNEL_MSG_REPLY, buffer + done, piece);
    if (got == 0) {
      // A service that announced more than it sends would keep the caller
      // waiting for ever.
      if (++empty == 2) {
        LogErrorMessage("Reply payload incomplete. Bytes expected, bytes received:", n, done);
        QelThrow(QEL_ERR_PAYLOAD_TIMEOUT);
      }
      continue;
    }
    // Only two empty reads in a row fail, so a slow payload that keeps coming is read to its end.
    empty = 0;
    done += got;
  }
}

// The reply's result is the length of the text that follows it. WriteMessage must have sent the
// request already.
std::string QelDllServiceInterface::ReadStringMessage() {
  uint32_t length = 0;
  ProcessResultMessage(&length);
  if (length == 0) return {};
  if (length > QEL_MAX_TEXT_REPLY_BYTES) {
    // The length comes from the peer: it does not size an allocation.
    LogErrorMessage("Text reply too long. Bytes announced, limit:", length, QEL_MAX_TEXT_REPLY_BYTES);
    // Removes what has arrived so far; anything of the text that comes later is dropped by the
    // next WriteMessage.
    DropStaleBytes(QEL_CHANNEL_MSG_REPLY);
    QelThrow(QEL_ERR_TEXT_TOO_LONG);
  }
  std::vector<uint8_t> text(length, 0);
  ReadMessageData(text.data(), length);
  // The text ends at its first zero byte, or at the announced length when it has none: five bytes
  // "ab", zero, "cd" give "ab".
  const auto end = std::find(text.begin(), text.end(), uint8_t{0});
  return std::string(text.begin(), end);
}

void QelDllServiceInterface::DiscardExactly(uint32_t channel, uint32_t n) {
  // Only the image's own bytes go: a channel flush would also take the
  // images behind it. Bytes still on their way are awaited while they come.
  std::vector<uint8_t> scratch(kStaleDropPieceBytes);
  uint64_t lastProgress = GetTickCount64Ms();
  // The limit runs from the last bytes taken, not from the start, so a large image that keeps
  // arriving is not abandoned halfway.
  while (n > 0 && GetTickCount64Ms() - lastProgress < QEL_IMAGE_WAIT_MS) {
    const auto stored = static_cast<uint32_t>(std::min<int64_t>(mChannels.BytesAvailable(channel), n));
    const uint32_t piece = std::min<uint32_t>(stored, kStaleDropPieceBytes);
    const uint32_t got = piece > 0 ? mChannels.Read(channel, scratch.data(), piece) : 0;
    if (got == 0) {
      SleepMs(kImagePollMs);
      continue;
    }
    n -= got;
    lastProgress = GetTickCount64Ms();
  }
}

// Reads the reply with the wait the caller chose and without a status exchange, unlike
// ExchangeStatusFirst.
uint32_t QelDllServiceInterface::Exchange(uint32_t code, uint32_t param1, uint32_t param2, bool longWait) {
  WriteMessage(code, param1, param2);
  uint32_t result = 0;
  ProcessResultMessage(&result, longWait);
  return result;
}

// The status exchange comes before the reply is read, not before the request is written: it
// happens inside the ProcessResultMessage overload used here, which also picks the wait from the
// configuration state.
uint32_t QelDllServiceInterface::ExchangeStatusFirst(uint32_t code, uint32_t param1, uint32_t param2,
                                                     const uint8_t* payload, uint32_t n) {
  WriteMessage(code, param1, param2);
  WriteMessageData(payload, n);
  uint32_t result = 0;
  ProcessResultMessage(&result);
  return result;
}

// ---------------------------------------------------------------------------
// Data reads

void QelDllServiceInterface::ReadChannel(uint32_t channel, uint8_t* buffer, uint32_t n, uint32_t* read,
                                         uint32_t unit) {
  *read = 0;
  const auto stored = static_cast<uint64_t>(std::max<int64_t>(mChannels.BytesAvailable(channel), 0));
  // Asking for more than is stored is accepted while an acquisition runs, because more can come;
  // otherwise it is an error on a data channel.
  if (QelIsDataChannelId(channel) && n > stored && !mMonitor.IsStarted()) QelThrow(QEL_ERR_DATA_OVERFLOW);
  auto t = static_cast<uint32_t>(std::min<uint64_t>(stored, n));
  if (unit != 0) {
    // Less than one unit is left in the channel and reported as 0 bytes read. Otherwise the amount
    // is cut to whole units: unit 8, 30 bytes stored and 100 asked for give 24, and 6 bytes stay
    // for the next read.
    if (unit > t) return;
    if (unit > 1) t -= t % unit;
  }
  if (t == 0) return;
  *read = mChannels.Read(channel, buffer, t);
}

void QelDllServiceInterface::ReadDataChannel(uint32_t channel, uint8_t* buffer, uint32_t n, uint32_t* read,
                                             uint32_t unit, bool wait) {
  *read = 0;
  // Without wait the deadline is now, so the polling loop below ends at once and the read takes
  // what is stored.
  const uint64_t deadline = GetTickCount64Ms() + (wait ? QEL_DATA_WAIT_MS : 0);
  // Too little counted space for n means the service may lack the credit to send that much, so
  // usage is reported and the service gets a moment to use it.
  if (mChannels.ClientSpaceAvail(channel) < n) {
    ReleaseClientUsage(channel);
    SleepMs(QEL_DATA_POLL_MS);
  } else if (QelIsDataChannelId(channel) && QelUsageReportDue(mChannels.ClientPercentUsed(channel))) {
    // A quarter of the channel consumed is returned by the next read, not
    // only at the report tick: the first tick falls due 2000 ms after
    // connecting, while the 24 MiB of credit last 0.38 s of FD with overlap
    // at 64 microphones x 128 kHz. Waiting for it stalls the service's
    // sender, whose blocked channel then stops the acquisition.
    ReleaseClientUsage(channel);
  }
  // Running out of time is no error here: ReadChannel then delivers the whole units that did
  // arrive, under its own rule for a stopped acquisition.
  while (mChannels.BytesAvailable(channel) < static_cast<int64_t>(n) && GetTickCount64Ms() < deadline) {
    SleepMs(QEL_DATA_POLL_MS);
  }
  ReadChannel(channel, buffer, n, read, unit);
  // Counts what was really read, not what was asked for; counting more would hand the service
  // credit for bytes still in the buffer.
  mChannels.ReserveClientUsage(channel, *read);
  // The tick serves both data channels, whichever was read. Each call sets the next report time
  // anew, so the one for FD has the last word.
  if (GetTickCount64Ms() >= mNextUsageReportMs) {
    ReleaseClientUsage(QEL_CHANNEL_TD);
    ReleaseClientUsage(QEL_CHANNEL_FD);
  }
}

void QelDllServiceInterface::ReadFrame(uint32_t channel, uint8_t* buffer, uint32_t frames, uint32_t frameBytes,
                                       uint32_t* framesRead, bool wait) {
  *framesRead = 0;
  // The product is formed in 64 bits: 70000 frames of 70000 bytes are 4900000000, which would wrap
  // in 32 bits and is refused below.
  const uint64_t total = uint64_t{frames} * frameBytes;
  // Refusing a zero frame size also protects the division at the end. As frameBytes is the read
  // unit, that division leaves no remainder.
  if (frameBytes == 0 || total > UINT32_MAX) QelThrow(QEL_ERR_PARAM_OUT_OF_RANGE);
  uint32_t bytes = 0;
  ReadDataChannel(channel, buffer, static_cast<uint32_t>(total), &bytes, frameBytes, wait);
  *framesRead = bytes / frameBytes;
}

void QelDllServiceInterface::ReadRegisters(uint8_t* buffer, uint32_t n, uint32_t* read) {
  // A unit of 8 keeps a value and its valid word together, the pair that ReadSingleRegister
  // unpacks.
  ReadDataChannel(QEL_CHANNEL_REG, buffer, n, read, 8, true);
}

// Runs a complete request and reply when a report is due, so it must not be called between another
// request and its reply: WriteMessage would drop that reply.
void QelDllServiceInterface::ReleaseClientUsage(uint32_t channel) {
  const uint32_t percent = mChannels.ClientPercentUsed(channel);
  if (QelUsageReportDue(percent)) {
    // Read once, so the amount reported is the amount released. The release follows the exchange;
    // if that throws, the bytes stay counted and go into a later report.
    const uint32_t used = mChannels.ClientSpaceUsed(channel);
    ExchangeStatusFirst(QelMsg::USAGE, channel, used);
    mChannels.ReleaseClientUsage(channel, used);
  }
  // Done also when no report was due, and with the level from before the release, so the next
  // interval follows how full the channel had become.
  ResetUpdateCheck(percent);
}

void QelDllServiceInterface::ResetUpdateCheck(uint32_t percent) {
  mUsageIntervalMs = QelNextUsageInterval(mUsageIntervalMs, percent);
  mNextUsageReportMs = GetTickCount64Ms() + mUsageIntervalMs;
}

void QelDllServiceInterface::ReadImage(uint8_t* buffer, uint32_t size, uint32_t* read, bool request) {
  *read = 0;
  if (request) {
    uint32_t bytes = 0;
    RequestImage(&bytes);
    // The service announced no image, so there is nothing to wait for and *read stays 0.
    if (bytes == 0) return;
  }
  // The length word is taken whole or not at all: a part of it would leave
  // the channel out of step with its images.
  uint8_t word[4] = {};
  uint32_t got = 0;
  // Tests the time after the read, so the channel is tried at least once. ReadChannel gives either
  // all four bytes or none.
  for (const uint64_t start = GetTickCount64Ms();;) {
    ReadChannel(QEL_CHANNEL_IMAGE, word, sizeof word, &got, sizeof word);
    if (got != 0 || GetTickCount64Ms() - start >= QEL_IMAGE_WAIT_MS) break;
    SleepMs(kImagePollMs);
  }
  if (got != sizeof word) {
    LogInfoMessage("Unable to read image size. Expected 4 bytes, returned:", got);
    return;
  }
  // The length is little-endian whatever the host: bytes 10 27 00 00 (hex) give 10000.
  const uint32_t length = uint32_t{word[0]} | uint32_t{word[1]} << 8 | uint32_t{word[2]} << 16 |
                          uint32_t{word[3]} << 24;
  // With an implausible length the start of the next image cannot be found, so everything stored
  // goes. The case below has a usable length and drops just that one image, keeping those behind
  // it.
  if (length > QEL_MAX_IMAGE_BYTES) {
    LogErrorMessage("Possible invalid image size: data corrupt. Reported size in bytes=", length);
    DropStaleBytes(QEL_CHANNEL_IMAGE);
    QelThrow(QEL_ERR_IMAGE_LENGTH);
  }
  if (length > size) {
    LogErrorMessage("Image too large for buffer. Image size, buffer bytes: ", length, size);
    DiscardExactly(QEL_CHANNEL_IMAGE, length);
    QelThrow(QEL_ERR_IMAGE_LENGTH);
  }
  for (const uint64_t start = GetTickCount64Ms();;) {
    // With the length as unit nothing is taken until the whole image is stored; until then *read
    // stays 0 and the loop polls.
    ReadChannel(QEL_CHANNEL_IMAGE, buffer, length, read, length);
    if (*read != 0 || GetTickCount64Ms() - start >= QEL_IMAGE_WAIT_MS) break;
    SleepMs(kImagePollMs);
  }
}

// ---------------------------------------------------------------------------
// Request senders

void QelDllServiceInterface::ActivateDevices() {
  // Throws when the service does not communicate, so the waits below start only on a live
  // connection.
  mMonitor.ValidateConnection();
  const uint64_t configStart = GetTickCount64Ms();
  while (!mMonitor.IsConfigLoaded()) {
    // Running out of time is only logged, and the OPEN request is sent all the same.
    if (GetTickCount64Ms() - configStart >= QEL_CONFIG_WAIT_MS) {
      LogInfoMessage("Flash configuration has not been loaded before timeout = ", QEL_CONFIG_WAIT_MS);
      break;
    }
    SleepMs(QEL_STATE_POLL_MS);
  }
  ExchangeStatusFirst(QelMsg::OPEN, 0, 0);
  const uint64_t openStart = GetTickCount64Ms();
  while (!mMonitor.IsHandleOpen()) {
    // Also returns normally, so a caller that needs the open handle has to check the status
    // itself.
    if (GetTickCount64Ms() - openStart >= QEL_OPEN_WAIT_MS) {
      LogErrorMessage("Unable to verify Open was successful. Possible comm issue.");
      return;
    }
    SleepMs(QEL_STATE_POLL_MS);
  }
}

// No exception leaves this method, so it can be called while the service is already gone.
void QelDllServiceInterface::CloseAll() {
  try {
    ExchangeStatusFirst(QelMsg::CLOSE, 0, 0);
    LogTraceMessage("Server-side closed");
  } catch (QelErrorCode code) {
    LogErrorMessageQelError("Exception sending Close message", code);
  } catch (...) {
    LogErrorMessage("Unknown exception sending Close message", errno);
  }
}

void QelDllServiceInterface::FlushInput() {
  // The service empties its side first; flushing these ends before that would let data it was
  // still sending arrive afterwards.
  Exchange(QelMsg::FLUSH, 0, 0, true);
  mChannels.FlushServiceChannels();
  // The service reset its ends: credit back to the whole buffer, nothing
  // counted as sent. These ends follow, so that consumption not yet returned
  // is not returned on top of that, and the service never has more on its way
  // than these buffers hold.
  mChannels.ResetServiceChannels();
}

void QelDllServiceInterface::FlushOutput() { Exchange(QelMsg::FLUSH_OUTPUT, 0, 0, true); }

uint32_t QelDllServiceInterface::FrameBufferAvailable(uint32_t channel) {
  return ExchangeStatusFirst(QelMsg::FBUF_AVAIL, channel, 0);
}

bool QelDllServiceInterface::RequestFrameBuffer(uint32_t channel, uint32_t wait) {
  return ExchangeStatusFirst(QelMsg::REQUEST_FBUF, channel, wait) != 0;
}

void QelDllServiceInterface::ReadBufferRaw(uint8_t* buffer, uint32_t count, uint32_t* read) {
  *read = 0;
  ExchangeStatusFirst(QelMsg::REQUEST_RAW, count, 0);
  // count is a number of bytes, both in the request and here. The unit of 2 leaves an odd last
  // byte in the channel: with 5 asked for and stored, 4 are read.
  ReadDataChannel(QEL_CHANNEL_TD, buffer, count, read, 2, true);
}

uint32_t QelDllServiceInterface::ReadSingleRegister(uint32_t reg, uint32_t* value, uint32_t* valid) {
  // Bytes left from an earlier read would otherwise be taken for this register's value. The drop
  // precedes the request so that it cannot take the new answer.
  DropStaleBytes(QEL_CHANNEL_REG);
  ExchangeStatusFirst(QelMsg::REG_READ, reg, 0);
  uint8_t bytes[QEL_REG_READ_REPLY_BYTES] = {};
  uint32_t got = 0;
  ReadRegisters(bytes, sizeof bytes, &got);
  // *value and *valid are written only after this check and stay untouched on a short answer.
  if (got < sizeof bytes) QelThrow(QEL_ERR_REGISTER_VALUE_SHORT);
  std::memcpy(value, bytes, 4);
  std::memcpy(valid, bytes + 4, 4);
  return *valid;
}

void QelDllServiceInterface::WriteRegister(uint32_t reg, uint32_t value) {
  Exchange(QelMsg::REG_WRITE, reg, value, QelRegisterWriteWaitsLong(reg));
}

std::string QelDllServiceInterface::RequestConfig() {
  WriteMessage(QelMsg::REQUEST_CONFIG, 0, 0);
  return ReadStringMessage();
}

std::string QelDllServiceInterface::RequestFtdiSn(uint32_t device) {
  WriteMessage(QelMsg::FTDI_SN, device, 0);
  return ReadStringMessage();
}

uint32_t QelDllServiceInterface::RequestHwInfoCode(uint32_t device) {
  return ExchangeStatusFirst(QelMsg::HW_REV, device, 0);
}

// *bytes is cleared first, so it reads 0 when the exchange throws.
void QelDllServiceInterface::RequestImage(uint32_t* bytes) {
  *bytes = 0;
  *bytes = Exchange(QelMsg::REQUEST_IMAGE, 0, 0, true);
}

void QelDllServiceInterface::RequestRescan() { Exchange(QelMsg::RESCAN, 0, 0, true); }

void QelDllServiceInterface::RestoreFactoryCalibration() { Exchange(QelMsg::RESTORE_FACTORY_CAL, 0, 0, true); }

void QelDllServiceInterface::SendControlCommand(uint32_t command) { ExchangeStatusFirst(QelMsg::CTL_WRITE, command, 0); }

void QelDllServiceInterface::SetActiveDevice(uint16_t device) {
  // Repeating the current device costs no exchange.
  if (device == mActiveDevice) return;
  mActiveDevice = device;
  ExchangeStatusFirst(QelMsg::SET_DEVICE, device, 0);
}

void QelDllServiceInterface::StartLogging(uint32_t mask) { ExchangeStatusFirst(QelMsg::START_LOGGING, mask, 0); }

void QelDllServiceInterface::StopLogging(uint32_t mask) { ExchangeStatusFirst(QelMsg::STOP_LOGGING, mask, 0); }

void QelDllServiceInterface::UpdateLogfileName(uint32_t kind, const std::string& name) {
  const auto n = static_cast<uint32_t>(name.size());
  // The name's length goes into the second parameter and the bytes follow without an ending zero.
  // UpdateConfig puts its length into the first parameter instead.
  ExchangeStatusFirst(QelMsg::UPDATE_FILENAME, kind, n, reinterpret_cast<const uint8_t*>(name.data()), n);
}

void QelDllServiceInterface::UpdateConfig(const std::string& xml) {
  const auto n = static_cast<uint32_t>(xml.size());
  ExchangeStatusFirst(QelMsg::UPDATE_CONFIG, n, 0, reinterpret_cast<const uint8_t*>(xml.data()), n);
}

void QelDllServiceInterface::SetFftCustomWindow(const float* coefficients, uint32_t n) {
  if (uint64_t{n} * sizeof(float) > UINT32_MAX) QelThrow(QEL_ERR_PARAM_OUT_OF_RANGE);
  // The record carries the number of coefficients, the payload their bytes: 1024 coefficients send
  // 4096 bytes of four-byte floats.
  ExchangeStatusFirst(QelMsg::FFT_WINDOW, n, 0, reinterpret_cast<const uint8_t*>(coefficients),
                      static_cast<uint32_t>(n * sizeof(float)));
}

void QelDllServiceInterface::SetPowerState(const std::string& serial, uint32_t state) {
  // A failed flush is only logged and the power request still goes out; WriteMessage clears the
  // reply channel again anyway.
  try {
    mChannels.Flush(QEL_CHANNEL_MSG_REPLY);
  } catch (QelErrorCode code) {
    LogErrorMessageQelError("Unable to flush before toggling power", code);
  } catch (...) {
    LogErrorMessage("Unable to flush before toggling power. Cause unknown.", errno);
  }
  const auto n = static_cast<uint32_t>(serial.size());
  WriteMessage(QelMsg::POWER, state, n);
  WriteMessageData(reinterpret_cast<const uint8_t*>(serial.data()), n);
  // Selects the bool overload: state 1 gets the long wait, other states the normal one, and no
  // status exchange is made first.
  ProcessResultMessage(state == 1);
}

// The payload has its full size whatever count is, so fields beyond count arrive as zeros.
// InitializeQel leaves the last of its four fields empty this way.
void QelDllServiceInterface::SendInitPayload(uint32_t code, const std::string* strings, int count) {
  // Each field holds its string with at least one zero after it; a string
  // that does not fit leaves its field all zero.
  std::vector<uint8_t> payload(QEL_INIT_PAYLOAD_BYTES, 0);
  for (int i = 0; i < count; ++i) {
    const std::string& s = strings[i];
    if (s.size() < kInitFieldBytes) std::memcpy(payload.data() + i * kInitFieldBytes, s.data(), s.size());
  }
  WriteMessage(code, QEL_INIT_PAYLOAD_BYTES, 0);
  WriteMessageData(payload.data(), QEL_INIT_PAYLOAD_BYTES);
  ProcessResultMessage(true);
}

void QelDllServiceInterface::InitializeQel(const std::string& s1, const std::string& s2, const std::string& s3) {
  const std::string strings[] = {s1, s2, s3};
  SendInitPayload(QelMsg::QEL_INIT, strings, 3);
}

void QelDllServiceInterface::InitializeArray(const std::string& s1, const std::string& s2, const std::string& s3,
                                             const std::string& s4) {
  const std::string strings[] = {s1, s2, s3, s4};
  // Ties the number of strings to the field count, so adding one here without the other does not
  // compile.
  static_assert(std::size(strings) == kInitFields);
  SendInitPayload(QelMsg::ARRAY_INIT, strings, 4);
}

void QelDllServiceInterface::FlashReadSubsector(uint32_t address, uint8_t* buffer, uint32_t region) {
  // As in ReadSingleRegister, leftovers in the register channel would be read as the start of this
  // subsector.
  DropStaleBytes(QEL_CHANNEL_REG);
  Exchange(QelMsg::FLASH_READ, address, region, true);
  uint32_t got = 0;
  ReadRegisters(buffer, QEL_FLASH_SUBSECTOR_BYTES, &got);
  // On a short read the buffer already holds the bytes that came, so its content must not be used
  // after the exception.
  if (got < QEL_FLASH_SUBSECTOR_BYTES) QelThrow(QEL_ERR_FLASH_SUBSECTOR_SHORT);
}

void QelDllServiceInterface::FlashEraseSubsector(uint32_t address, uint32_t region) {
  Exchange(QelMsg::FLASH_ERASE, address, region, true);
}

// No length is passed: data must hold QEL_FLASH_SUBSECTOR_BYTES, all of which are sent before the
// reply is awaited.
void QelDllServiceInterface::FlashWriteSubsector(uint32_t address, const uint8_t* data, uint32_t region) {
  WriteMessage(QelMsg::FLASH_WRITE, address, region);
  WriteMessageData(data, QEL_FLASH_SUBSECTOR_BYTES);
  ProcessResultMessage(true);
}

uint32_t QelDllServiceInterface::RunTest(uint32_t p1, uint32_t p2) {
  std::vector<uint8_t> buffer(QEL_TEST_PATTERN_BYTES, 0);
  const uint64_t start = GetTickCount64Ms();
  LogInfoMessage("DLL calling test function at : tick = ", static_cast<uint32_t>(start));
  ExchangeStatusFirst(QelMsg::TEST, p1, p2);
  uint32_t got = 0;
  // The whole pattern is one unit, so it is taken complete or not at all.
  ReadDataChannel(QEL_CHANNEL_TD, buffer.data(), QEL_TEST_PATTERN_BYTES, &got, QEL_TEST_PATTERN_BYTES, true);
  const uint64_t end = GetTickCount64Ms();
  LogInfoMessage("DLL returning from test function at : tick = ", static_cast<uint32_t>(end));
  // The measured time includes the status exchange made before the reply is read, not just the
  // data transfer.
  const auto elapsed = static_cast<uint32_t>(end - start);
  LogInfoMessage("Test round trip = ", elapsed);
  return elapsed;
}
