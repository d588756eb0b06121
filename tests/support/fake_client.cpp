/*
 * Plays the client's end of the link for tests. Connect opens the channels in the order the
 * handshake needs; after that Request sends a numbered message and matches its reply, Ping
 * refreshes the status, and ReadDataChannel takes stored data and reports the space used. Ping
 * runs under mStatusExchange because the keep-alive thread calls it as well, while mSeq and the
 * report times have no lock and belong to the one thread making requests. Failures are thrown as
 * QelErrorCode values.
 */
#include "tests/support/fake_client.h"

#include <algorithm>
#include <cstring>

#include "common/runtime/log.h"
#include "common/runtime/qel_time.h"
#include "common/channel/socket_channel.h"
#include "common/runtime/status_bits.h"
#include "common/channel/status_exchange.h"
#include "common/channel/usage_credit.h"

namespace {

constexpr int kDataPollMs = 2;
constexpr int kKeepAliveTickMs = 100;
// The library polls after a second without traffic, against the service's
// 2000 ms watchdog; the fake polls after half of that, so that a loaded test
// machine that delays a poll does not lose the link.
constexpr uint64_t kKeepAliveAfterMs = QEL_STATUS_REFRESH_MS / 2;
// The service attaches its status reader within a few of its 100 ms connect
// retries; a loaded machine may take longer than one write's 1000 ms wait.
constexpr uint64_t kAnnounceLimitMs = 5000;

}  // namespace

FakeClient::FakeClient() : mReportIntervalMs(QEL_USAGE_INTERVAL_MAX_MS) {
  mNextReportMs = GetTickCount64Ms() + mReportIntervalMs;
}

FakeClient::~FakeClient() {
  // The thread uses the channels through Ping, so it must end before they are closed.
  StopKeepAlive();
  Abandon();
}

void FakeClient::NoteTraffic() { mLastTrafficMs.store(GetTickCount64Ms()); }

bool FakeClient::Connect() {
  mChannels.OpenStatusChannels();
  const uint64_t start = GetTickCount64Ms();
  for (;;) {
    try {
      SendStatusWord(QelMsg::START);
      break;
    } catch (QelErrorCode code) {
      // Only a missing reader is retried, and only for 5000 ms from the first attempt; any other
      // code goes straight to the caller.
      if (code != QEL_ERR_CHANNEL_NO_READER || GetTickCount64Ms() - start >= kAnnounceLimitMs) throw;
    }
  }
  mChannels.OpenDllChannels();
  mChannels.OpenServiceChannels();
  NoteTraffic();
  return mChannels.WaitClientConnect();
}

void FakeClient::Disconnect() {
  SendStatusWord(QelMsg::STOP);
  mChannels.WaitStatusDisconnect();
  mChannels.CloseStatusChannels();
  mChannels.WaitServiceDisconnect();
  mChannels.CloseServiceChannels();
  mChannels.CloseDllChannels();
}

void FakeClient::Abandon() {
  mChannels.CloseStatusChannels();
  mChannels.CloseServiceChannels();
  mChannels.CloseDllChannels();
}

// Ping holds the mutex already and calls WriteStatusWord directly; std::mutex is not recursive, so
// calling this from there would deadlock.
void FakeClient::SendStatusWord(uint32_t word) {
  std::lock_guard<std::mutex> lock(mStatusExchange);
  WriteStatusWord(word);
}

void FakeClient::WriteStatusWord(uint32_t word) {
  uint8_t bytes[QEL_STATUS_WORD_BYTES];
  std::memcpy(bytes, &word, sizeof bytes);
  if (mChannels.Write(QEL_CHANNEL_ST_REQ, bytes, QEL_STATUS_WORD_BYTES) != QEL_STATUS_WORD_BYTES) {
    QelThrow(QEL_ERR_STATUS_NOT_WRITTEN);
  }
}

uint32_t FakeClient::ReadWithRetry(uint32_t channel, uint8_t* dst, uint32_t n, const char* again,
                                   const char* failed) {
  uint32_t got = mChannels.Read(channel, dst, n);
  // Only an empty read is repeated, so a silent peer costs two read time-outs. A short read is
  // returned as it is, and callers compare the count with what they asked for.
  if (got == 0) {
    LogErrorMessage(again);
    got = mChannels.Read(channel, dst, n);
    if (got == 0) {
      LogErrorMessage(failed);
      QelThrow(QEL_ERR_RESPONSE_TIMEOUT);
    }
  }
  return got;
}

std::vector<uint8_t> FakeClient::Ping() {
  std::lock_guard<std::mutex> lock(mStatusExchange);
  WriteStatusWord(QelMsg::PING);
  std::vector<uint8_t> reply(QEL_STATUS_REPLY_BYTES);
  uint32_t got = ReadWithRetry(QEL_CHANNEL_ST_REPLY, reply.data(), QEL_STATUS_WORD_BYTES,
                               "Error reading system status. Trying again", "Timeout while reading system status.");
  if (got != QEL_STATUS_WORD_BYTES) {
    LogErrorMessage("Bad system status - incorrect message size: expected, read=", QEL_STATUS_WORD_BYTES, got);
    QelThrow(QEL_ERR_STATUS_WORD_SIZE);
  }
  got = ReadWithRetry(QEL_CHANNEL_ST_REPLY, reply.data() + QEL_STATUS_WORD_BYTES, QEL_DEVICE_BLOCK_BYTES,
                      "Error reading qel status. Trying again", "Timeout while reading qel status.");
  if (got != QEL_DEVICE_BLOCK_BYTES) {
    LogErrorMessage("Bad QEL status - incorrect message size: expected, read=", QEL_DEVICE_BLOCK_BYTES, got);
    QelThrow(QEL_ERR_STATUS_BLOCK_SIZE);
  }
  const uint32_t word = QelDecodeStatusWord(reply.data());
  uint16_t block[QEL_DEVICE_STATUS_WORDS];
  QelDecodeDeviceBlock(reply.data() + QEL_STATUS_WORD_BYTES, block);
  // The status is merged before the error bit is tested, so a throw for a recovering service still
  // leaves the latest word in mStatus; only the NEW bit is then not set by this exchange.
  mStatus.SetValue(QelMergeServiceStatus(mStatus.Value(), word));
  mDevice.CopyFrom(block, QEL_DEVICE_STATUS_WORDS);
  NoteTraffic();
  if (word & QEL_STATUS_SVC_ERROR) QelThrow(QEL_ERR_SERVICE_RECOVERING);
  mStatus.SetBits(QEL_STATUS_NEW);
  return reply;
}

TQelServiceMessage FakeClient::Request(uint32_t code, uint32_t param1, uint32_t param2,
                                       std::span<const uint8_t> payload) {
  // The number goes up even when the request fails later, so a late reply to it does not match the
  // next one.
  const TQelServiceMessage request = QelRequestMessage(code, ++mSeq, param1, param2);
  uint8_t bytes[QEL_SERVICE_MESSAGE_BYTES];
  QelEncodeMessage(request, bytes);
  const uint32_t written = mChannels.Write(QEL_CHANNEL_MSG_REQ, bytes, QEL_SERVICE_MESSAGE_BYTES);
  if (LogLevelEnabled(QEL_LOG_TRACE)) {
    LogTraceMessage("DLL: Message written: " + MessageString(request), code, param1, param2, mSeq);
  }
  if (written != QEL_SERVICE_MESSAGE_BYTES) QelThrow(QEL_ERR_REQUEST_NOT_WRITTEN);
  for (size_t done = 0; done < payload.size();) {
    const auto piece = static_cast<uint32_t>(std::min<size_t>(payload.size() - done, QEL_REPLY_PIECE_BYTES));
    if (mChannels.Write(QEL_CHANNEL_MSG_REQ, payload.data() + done, piece) != piece) {
      QelThrow(QEL_ERR_PAYLOAD_NOT_WRITTEN);
    }
    done += piece;
  }
  NoteTraffic();

  // Register writes and power-off wait short without a status exchange;
  // long requests wait 15000 ms; every other request exchanges status first
  // and waits long until the device configuration is loaded.
  const bool longWait = QelIsLongWaitRequest(code, param1);
  uint32_t waitMs = longWait ? QEL_REPLY_LONG_WAIT_MS : QEL_REPLY_WAIT_MS;
  if (!longWait && code != QelMsg::REG_WRITE && code != QelMsg::POWER) {
    Ping();
    if (!mStatus.IsBitSet(QEL_STATUS_QEL)) waitMs = QEL_REPLY_LONG_WAIT_MS;
  }

  uint8_t replyBytes[QEL_SERVICE_MESSAGE_BYTES];
  uint32_t got = 0;
  // Set after Ping, whose status reads therefore use the normal time-out. The value is put back on
  // the error path too, or later reads would keep this wait.
  mChannels.SetReadTimeoutMs(waitMs);
  try {
    got = ReadWithRetry(QEL_CHANNEL_MSG_REPLY, replyBytes, QEL_SERVICE_MESSAGE_BYTES,
                        "Timeout waiting for response from last message. Trying again", "Timeout at second attempt.");
  } catch (QelErrorCode) {
    mChannels.SetReadTimeoutMs(QEL_CHANNEL_READ_TIMEOUT_MS);
    throw;
  }
  mChannels.SetReadTimeoutMs(QEL_CHANNEL_READ_TIMEOUT_MS);
  if (got != QEL_SERVICE_MESSAGE_BYTES) {
    LogErrorMessage("Incomplete reply from service. Bytes expected, bytes received:", QEL_SERVICE_MESSAGE_BYTES, got);
    QelThrow(QEL_ERR_REPLY_SIZE);
  }
  const TQelServiceMessage reply = QelDecodeMessage(replyBytes);
  if (LogLevelEnabled(QEL_LOG_TRACE)) {
    LogTraceMessage("Response received. message=" + MessageString(reply), reply.message, reply.result, reply.seq);
  }
  // An error reply ends here: its sequence number is not compared and its status is not merged.
  if (reply.errorCode != 0) QelThrow(reply.errorCode);
  if (reply.seq != mSeq) {
    LogErrorMessage("Out-of-sequence message count received by DLL: expected, received = ", mSeq, reply.seq);
    QelThrow(QEL_ERR_REPLY_SEQUENCE);
  }
  {
    // The merge reads and rewrites mStatus, and Ping may do the same on the keep-alive thread.
    std::lock_guard<std::mutex> lock(mStatusExchange);
    mStatus.SetValue(QelMergeServiceStatus(mStatus.Value(), reply.systemStatus));
    // Only device word 0 is updated from a reply; the others change with Ping.
    mDevice.SetValue(0, static_cast<uint16_t>(reply.deviceStatus));
  }
  NoteTraffic();
  return reply;
}

std::vector<uint8_t> FakeClient::ReadReplyData(uint32_t channel, uint32_t n) {
  std::vector<uint8_t> data(n);
  uint32_t done = 0;
  int empty = 0;
  while (done < n) {
    const uint32_t piece = std::min(n - done, QEL_REPLY_PIECE_BYTES);
    const uint32_t got = mChannels.Read(channel, data.data() + done, piece);
    done += got;
    // A service that announced more than it sends: two empty reads end it.
    empty = got == 0 ? empty + 1 : 0;
    // The empty reads must be consecutive, since a read that brings bytes resets the count.
    if (empty == 2) QelThrow(QEL_ERR_RESPONSE_TIMEOUT);
  }
  return data;
}

std::string FakeClient::RequestString(uint32_t code, uint32_t param1, uint32_t param2) {
  const TQelServiceMessage reply = Request(code, param1, param2);
  const std::vector<uint8_t> data = ReadReplyData(QEL_CHANNEL_MSG_REPLY, reply.result);
  const auto end = std::find(data.begin(), data.end(), uint8_t{0});
  return std::string(data.begin(), end);
}

uint32_t FakeClient::ReadDataChannel(uint32_t channel, uint8_t* buffer, uint32_t n, uint32_t unit, bool wait) {
  // Without wait the deadline is already reached and the loop below does not sleep.
  const uint64_t deadline = GetTickCount64Ms() + (wait ? QEL_CHANNEL_READ_TIMEOUT_MS : 0);
  // Reports used space early when the remaining credit cannot cover n bytes.
  if (mChannels.ClientSpaceAvail(channel) < n) {
    ReleaseClientUsage(channel);
    SleepMs(kDataPollMs);
  }
  while (mChannels.BytesAvailable(channel) < static_cast<int64_t>(n) && GetTickCount64Ms() < deadline) {
    SleepMs(kDataPollMs);
  }
  uint32_t t = static_cast<uint32_t>(std::min<int64_t>(mChannels.BytesAvailable(channel), n));
  uint32_t read = 0;
  // With 2500 bytes to take and a unit of 1000, 2000 are read and 500 stay for the next call; less
  // than one unit reads nothing.
  if (unit == 0 || unit <= t) {
    if (unit > 1) t -= t % unit;
    if (t > 0) read = mChannels.Read(channel, buffer, t);
  }
  mChannels.ReserveClientUsage(channel, read);
  // Both data channels are reported, whichever was just read, as they share one report time.
  if (GetTickCount64Ms() >= mNextReportMs) {
    ReleaseClientUsage(QEL_CHANNEL_TD);
    ReleaseClientUsage(QEL_CHANNEL_FD);
  }
  return read;
}

void FakeClient::ReleaseClientUsage(uint32_t channel) {
  const uint32_t percent = mChannels.ClientPercentUsed(channel);
  if (QelUsageReportDue(percent)) {
    // The count is taken once, so the amount given back equals the amount reported. It is given
    // back only after the reply: if Request throws, the bytes still count as used.
    const uint32_t used = mChannels.ClientSpaceUsed(channel);
    const uint64_t start = GetTickCount64Ns();
    Request(QelMsg::USAGE, channel, used);
    const double ms = static_cast<double>(GetTickCount64Ns() - start) / 1e6;
    mChannels.ReleaseClientUsage(channel, used);
    std::lock_guard<std::mutex> lock(mStatsMutex);
    mUsageMs.push_back(ms);
  }
  // The interval follows the fill level found on entry, whether or not a report was sent.
  mReportIntervalMs = QelNextUsageInterval(mReportIntervalMs, percent);
  mNextReportMs = GetTickCount64Ms() + mReportIntervalMs;
}

std::vector<double> FakeClient::UsageRoundTripsMs() const {
  std::lock_guard<std::mutex> lock(mStatsMutex);
  return mUsageMs;
}

void FakeClient::StartKeepAlive() {
  if (mKeepAlive.joinable()) return;
  // The flag stays set after StopKeepAlive, so a restart has to clear it first.
  mKeepAliveStop.store(false);
  mKeepAlive = std::thread(&FakeClient::KeepAlive, this);
}

void FakeClient::StopKeepAlive() {
  mKeepAliveStop.store(true);
  if (mKeepAlive.joinable()) mKeepAlive.join();
}

void FakeClient::KeepAlive() {
  while (!mKeepAliveStop.load()) {
    SleepMs(kKeepAliveTickMs);
    // Data reads alone do not count as traffic; Connect, Request and Ping do.
    if (GetTickCount64Ms() - mLastTrafficMs.load() < kKeepAliveAfterMs) continue;
    try {
      // A failed poll does not end the thread; if it failed before noting traffic, the next tick
      // tries again.
      Ping();
    } catch (QelErrorCode code) {
      LogInfoMessage("Fake client: status exchange failed", code);
    }
  }
}
