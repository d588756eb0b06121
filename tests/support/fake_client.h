// A stand-in for the client library's end of the link, usable in-process or
// as the program qel_fake_client: it builds the library side of the
// channels and speaks the link protocol as the library does.
//
// - Connect opens the status channels, announces the client with START,
//   opens the request channel and then the service's channels, and waits for
//   its readers.
// - Ping is one status exchange: PING on channel 4096, then the status word
//   and the device block from 4097 (each read once more after a time-out);
//   the word is merged into the client's own.
// - Request writes a record (sequence number incremented first) and its
//   payload on channel 256, exchanges status first, and reads the reply from
//   channel 32 with the reply wait of the code (1000 or 15000 ms, once more
//   after a time-out), checking error word and sequence number.
// - ReadDataChannel takes whole frames from a data channel, counts them as
//   used credit and returns credit with USAGE once more than 24 % of the
//   channel's buffer is used, when a read finds its credit short and
//   whenever the report interval has passed.
// - A keep-alive thread (optional) polls status after half a second without
//   traffic (the library's timer waits a second); without it the client
//   falls silent.
//
// One thread at a time makes requests and reads data; Ping may also run on
// the keep-alive thread (status exchanges are serialised).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/channel/channel_collection.h"
#include "common/runtime/locked_status.h"
#include "common/channel/service_message.h"

class FakeClient {
 public:
  FakeClient();
  ~FakeClient();
  FakeClient(const FakeClient&) = delete;
  FakeClient& operator=(const FakeClient&) = delete;

  // True once every channel of the library side is connected. Throws the
  // channel's code when a group cannot be opened (a port taken by another
  // client).
  bool Connect();
  // STOP, then waits for the service to drop its channels and closes all.
  void Disconnect();
  // Closes every channel without telling the service (a client that died).
  void Abandon();

  // One 4-byte status word on channel 4096 (PING, START, STOP or any other).
  void SendStatusWord(uint32_t word);
  // One status exchange; the 36 bytes received are returned.
  std::vector<uint8_t> Ping();

  // A request and its reply. Throws the reply's error code, 0x23210404 for
  // a reply to another request, 0x23200310 when no reply came.
  TQelServiceMessage Request(uint32_t code, uint32_t param1, uint32_t param2,
                             std::span<const uint8_t> payload = {});
  // A request answered with a text: the text up to its terminating zero.
  std::string RequestString(uint32_t code, uint32_t param1 = 0, uint32_t param2 = 0);
  // Bytes of a reply payload from channel 32 (REG_READ data comes on 8).
  std::vector<uint8_t> ReadReplyData(uint32_t channel, uint32_t n);

  // Whole units of a data channel, as many as are stored up to n bytes;
  // with wait, up to 1000 ms for n bytes. Counts the bytes as used credit.
  uint32_t ReadDataChannel(uint32_t channel, uint8_t* buffer, uint32_t n, uint32_t unit, bool wait);
  // Returns the used count with USAGE when more than 24 % is used; adapts the
  // report interval.
  void ReleaseClientUsage(uint32_t channel);

  void StartKeepAlive();
  void StopKeepAlive();

  uint32_t Seq() const { return mSeq; }
  uint32_t SystemStatus() const { return mStatus.Value(); }
  uint16_t DeviceWord(int i) const { return mDevice.Value(i); }
  QelChannelCollection& Channels() { return mChannels; }
  // Milliseconds of each USAGE exchange (status first, request and reply).
  std::vector<double> UsageRoundTripsMs() const;

 private:
  // Reads exactly n bytes with the channel's read timeout, once more after
  // an empty read; 0x23200310 when nothing came twice.
  uint32_t ReadWithRetry(uint32_t channel, uint8_t* dst, uint32_t n, const char* again, const char* failed);
  void WriteStatusWord(uint32_t word);  // mStatusExchange held
  void NoteTraffic();
  void KeepAlive();

  QelStatusWord mStatus;
  QelDeviceStatus mDevice;
  QelChannelCollection mChannels{QEL_SIDE_DLL};
  uint32_t mSeq = 0;

  std::mutex mStatusExchange;  // one status exchange at a time
  std::atomic<uint64_t> mLastTrafficMs{0};

  uint64_t mNextReportMs = 0;
  uint64_t mReportIntervalMs;

  mutable std::mutex mStatsMutex;
  std::vector<double> mUsageMs;

  std::atomic<bool> mKeepAliveStop{false};
  std::thread mKeepAlive;
};
