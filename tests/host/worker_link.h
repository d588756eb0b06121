// The client's end of the link for tests of the worker. FakeClient makes the
// connection; this helper then speaks raw records on its channels, so that a
// test sees every reply record whole (error word, sequence number, status
// word) and every status answer the service gives. A poller thread keeps the
// client alive with a PING every 100 ms and records each answer's word.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/channel/service_message.h"
#include "common/runtime/status_bits.h"
#include "tests/support/fake_client.h"

class WorkerLink {
 public:
  WorkerLink() = default;
  ~WorkerLink();
  WorkerLink(const WorkerLink&) = delete;
  WorkerLink& operator=(const WorkerLink&) = delete;

  // Connects (false when the service did not take the client) and starts
  // the poller.
  bool Connect();

  // One status exchange; the word answered (0 when no answer came).
  uint32_t Ping();
  // Every status word answered so far, in order.
  std::vector<uint32_t> StatusWords() const;
  // The device status block of the last status answer.
  std::array<uint16_t, QEL_DEVICE_STATUS_WORDS> LastDeviceBlock() const;

  // A request record with the next sequence number, then `payload` as the
  // channel takes it. Returns the sequence number.
  uint32_t Send(uint32_t code, uint32_t param1, uint32_t param2, std::span<const uint8_t> payload = {});
  // The next reply record; nullopt when none came within limitMs.
  std::optional<TQelServiceMessage> Reply(int limitMs = 30000);
  // Send, then Reply (a missing reply fails the calling test).
  TQelServiceMessage Exchange(uint32_t code, uint32_t param1, uint32_t param2, std::span<const uint8_t> payload = {});
  // n bytes of reply payload from channel 32 ("" when they do not come).
  std::string ReadText(uint32_t n);
  // Exactly n bytes from a service channel (data, registers and flash,
  // image); empty when they do not come within limitMs.
  std::vector<uint8_t> ReadChannel(uint32_t channel, uint32_t n, int limitMs = 10000);
  // Reads and drops what a channel delivers until it has been quiet for
  // quietMs.
  void Discard(uint32_t channel, int quietMs = 300);
  // Bytes waiting on the reply channel.
  int64_t ReplyBytesWaiting();

 private:
  // Reads exactly n bytes from a channel within limitMs; false otherwise.
  bool ReadExactly(uint32_t channel, uint8_t* dst, uint32_t n, int limitMs);
  void Poll();

  FakeClient mClient;
  mutable std::mutex mExchange;  // one status exchange at a time; guards mWords and mBlock
  std::vector<uint32_t> mWords;
  std::array<uint16_t, QEL_DEVICE_STATUS_WORDS> mBlock{};
  uint32_t mSeq = 1000;
  std::atomic<bool> mStop{false};
  std::thread mPoller;
};

// Bytes that read as request records (REQUEST_VER, sequence 0xDEAD): a payload
// that the service failed to discard would be answered as requests.
std::vector<uint8_t> RecordLikeBytes(size_t n);
