/*
 * Two threads share one client: the poller repeats the status exchange while the test thread sends
 * requests and reads replies. Send numbers a request and feeds its payload to the channel; Reply,
 * ReadText and ReadChannel all collect their bytes through ReadExactly. The mutex covers status
 * exchanges and their results, not the message channels or mSeq, so requests and replies belong to
 * one thread at a time.
 */
#include "tests/host/worker_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "common/channel/channel_ids.h"
#include "common/channel/status_exchange.h"

namespace {

constexpr int kPollEveryMs = 100;
constexpr int kStatusAnswerLimitMs = 5000;

}  // namespace

WorkerLink::~WorkerLink() {
  // The poller uses mClient, so it is joined before the client is abandoned. The flag also cuts
  // short a status read that is still waiting.
  mStop.store(true);
  if (mPoller.joinable()) mPoller.join();
  mClient.Abandon();
}

bool WorkerLink::Connect() {
  if (!mClient.Connect()) return false;
  // Call this once per link: assigning over a thread that is still joinable ends the program.
  mPoller = std::thread(&WorkerLink::Poll, this);
  return true;
}

void WorkerLink::Poll() {
  while (!mStop.load()) {
    Ping();
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollEveryMs));
  }
}

uint32_t WorkerLink::Ping() {
  // Held from the write to the end of the read, so that a Ping from the test cannot take the
  // answer to the poller's. StatusWords and LastDeviceBlock wait for it too.
  std::lock_guard<std::mutex> lock(mExchange);
  auto& channels = mClient.Channels();
  uint8_t word[QEL_STATUS_WORD_BYTES];
  const uint32_t ping = QelMsg::PING;
  std::memcpy(word, &ping, sizeof word);
  try {
    if (channels.Write(QEL_CHANNEL_ST_REQ, word, sizeof word) != sizeof word) return 0;
  } catch (QelErrorCode) {
    return 0;
  }
  uint8_t answer[QEL_STATUS_REPLY_BYTES];
  if (!ReadExactly(QEL_CHANNEL_ST_REPLY, answer, sizeof answer, kStatusAnswerLimitMs)) return 0;
  const uint32_t status = QelDecodeStatusWord(answer);
  // Reached only with a whole answer, so failed exchanges leave no 0 in the list and keep the
  // previous device block.
  mWords.push_back(status);
  QelDecodeDeviceBlock(answer + QEL_STATUS_WORD_BYTES, mBlock.data());
  return status;
}

std::vector<uint32_t> WorkerLink::StatusWords() const {
  std::lock_guard<std::mutex> lock(mExchange);
  return mWords;
}

std::array<uint16_t, QEL_DEVICE_STATUS_WORDS> WorkerLink::LastDeviceBlock() const {
  std::lock_guard<std::mutex> lock(mExchange);
  return mBlock;
}

bool WorkerLink::ReadExactly(uint32_t channel, uint8_t* dst, uint32_t n, int limitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  uint32_t done = 0;
  // A read may bring only part: of 64 bytes, 40 may come first and the next pass asks for 24. The
  // limit is checked only while bytes are missing, so a late but complete answer still counts. On
  // failure the bytes already read are gone from the channel.
  while (done < n) {
    try {
      done += mClient.Channels().Read(channel, dst + done, n - done);
    } catch (QelErrorCode) {
      return false;
    }
    if (done < n && (mStop.load() || std::chrono::steady_clock::now() > end)) return false;
  }
  return true;
}

uint32_t WorkerLink::Send(uint32_t code, uint32_t param1, uint32_t param2, std::span<const uint8_t> payload) {
  const TQelServiceMessage request = QelRequestMessage(code, ++mSeq, param1, param2);
  uint8_t bytes[QEL_SERVICE_MESSAGE_BYTES];
  QelEncodeMessage(request, bytes);
  auto& channels = mClient.Channels();
  EXPECT_EQ(channels.Write(QEL_CHANNEL_MSG_REQ, bytes, sizeof bytes), sizeof bytes);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (size_t done = 0; done < payload.size();) {
    // Never more than the ring has room for; the service reads it away.
    const auto room = static_cast<size_t>(std::max<int64_t>(channels.BytesFree(QEL_CHANNEL_MSG_REQ), 0));
    const auto piece = static_cast<uint32_t>(std::min(payload.size() - done, room));
    if (piece > 0) done += channels.Write(QEL_CHANNEL_MSG_REQ, payload.data() + done, piece);
    if (piece == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (std::chrono::steady_clock::now() > end) {
      ADD_FAILURE() << "payload of request " << code << " not taken";
      break;
    }
  }
  return mSeq;
}

std::optional<TQelServiceMessage> WorkerLink::Reply(int limitMs) {
  uint8_t bytes[QEL_SERVICE_MESSAGE_BYTES];
  if (!ReadExactly(QEL_CHANNEL_MSG_REPLY, bytes, sizeof bytes, limitMs)) return std::nullopt;
  return QelDecodeMessage(bytes);
}

// Takes the next reply whatever its sequence number, so earlier replies must have been read first.
// On a missing reply the test fails but runs on with an empty message.
TQelServiceMessage WorkerLink::Exchange(uint32_t code, uint32_t param1, uint32_t param2,
                                        std::span<const uint8_t> payload) {
  Send(code, param1, param2, payload);
  const std::optional<TQelServiceMessage> reply = Reply();
  if (!reply) {
    ADD_FAILURE() << "no reply to request " << code;
    return TQelServiceMessage{};
  }
  return *reply;
}

std::string WorkerLink::ReadText(uint32_t n) {
  std::string text(n, '\0');
  if (!ReadExactly(QEL_CHANNEL_MSG_REPLY, reinterpret_cast<uint8_t*>(text.data()), n, 10000)) return {};
  return text;
}

std::vector<uint8_t> WorkerLink::ReadChannel(uint32_t channel, uint32_t n, int limitMs) {
  std::vector<uint8_t> bytes(n);
  if (!ReadExactly(channel, bytes.data(), n, limitMs)) return {};
  return bytes;
}

void WorkerLink::Discard(uint32_t channel, int quietMs) {
  // Each read restarts the quiet period: with 300 ms, bytes arriving at 250 ms move the end to 550
  // ms. A channel that keeps delivering keeps this running.
  auto quietSince = std::chrono::steady_clock::now();
  std::vector<uint8_t> scratch(65536);
  while (std::chrono::steady_clock::now() - quietSince < std::chrono::milliseconds(quietMs)) {
    uint32_t got = 0;
    try {
      const int64_t waiting = mClient.Channels().BytesAvailable(channel);
      if (waiting > 0) {
        got = mClient.Channels().Read(channel, scratch.data(),
                                      static_cast<uint32_t>(std::min<int64_t>(waiting, 65536)));
      }
    } catch (QelErrorCode) {
      return;
    }
    if (got > 0) {
      quietSince = std::chrono::steady_clock::now();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

int64_t WorkerLink::ReplyBytesWaiting() { return mClient.Channels().BytesAvailable(QEL_CHANNEL_MSG_REPLY); }

std::vector<uint8_t> RecordLikeBytes(size_t n) {
  uint8_t record[QEL_SERVICE_MESSAGE_BYTES];
  QelEncodeMessage(QelRequestMessage(QelMsg::REQUEST_VER, 0xDEAD, 0, 0), record);
  std::vector<uint8_t> bytes(n);
  // The record repeats from its first byte; a length that is no multiple of it ends in a partial
  // record.
  for (size_t i = 0; i < n; ++i) bytes[i] = record[i % sizeof record];
  return bytes;
}
