// A stand-in for the service's end of the link, usable in-process or as the
// program qel_fake_service: it builds the service side of the channels and
// speaks the link protocol over them as the service does.
//
// - A status thread opens the status channels, reads a status word every
//   16 ms, answers PING with the 36-byte status reply, takes one client on
//   START (opening the library and service groups), drops it on STOP, on an
//   unknown word or when the watchdog runs out (2000 ms after the last status
//   word or request, 5000 ms while no client is connected or before the
//   first poll), and then opens the status channels anew.
// - A worker thread takes requests from channel 256 (whole payload consumed
//   first, also for a refused request), answers each on channel 32 and, while
//   acquisition runs (CTL_WRITE 8 until 9), streams TD frames on channel 1
//   and FD frames on channel 2.
//
// Requests are echoed: the reply copies code, sequence number and
// parameters; a request with a payload gets the payload's FNV-1a hash as its
// result. REQUEST_CONFIG and FTDI_SN give string replies; REG_WRITE and
// REG_READ use a register table (REG_READ puts value and valid flag on
// channel 8); FLASH_READ puts 4096 bytes on channel 8; FLASH_WRITE is refused
// with 0x2320031A while the power is off (POWER with param1 1 switches it
// on); USAGE returns credit; TEST puts 0x50000 bytes of 0x7B on channel 1;
// any other code without a name is answered with 0x23200107.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/channel/channel_collection.h"
#include "common/runtime/locked_status.h"
#include "common/channel/service_message.h"

// Frames streamed while acquisition runs. Each frame starts with a header
// (FakeFrameHeader) so that a reader can count lost frames and the latency.
struct FakeStreamOptions {
  uint32_t frameBytes = 64 * 2048 * 4;  // 64 microphones x block 2048 x 4 bytes
  // TD frames per second; 0 streams as fast as the channels take them (a
  // frame waits for room and is never dropped). At a set rate a frame that
  // does not fit into the channel's buffer is dropped and QEL_STATUS_BLOCKED
  // set, as the service does.
  double tdFramesPerSecond = 0;
  bool fd = true;       // FD frames on channel 2
  bool overlap = true;  // two FD frames per TD frame
};

struct FakeFrameHeader {
  uint32_t magic;    // kFakeFrameMagic
  uint32_t channel;  // 1 or 2
  uint32_t number;   // frames of this channel before this one
  uint32_t reserved;
  uint64_t sentNs;   // GetTickCount64Ns() when the frame went into the channel
};
inline constexpr uint32_t kFakeFrameMagic = 0x464C4551;  // "QELF"

// FNV-1a hash of a payload: the echo result of a request with payload.
uint32_t FakePayloadHash(const uint8_t* data, uint64_t n);

class FakeService {
 public:
  // Events: "status-open", "connected", "disconnected".
  using EventSink = std::function<void(const std::string&)>;

  explicit FakeService(EventSink sink = nullptr);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // Set before a client starts acquisition.
  void SetStream(const FakeStreamOptions& options);
  // The text REQUEST_CONFIG answers (without its terminating zero).
  void SetConfigText(std::string text);

  uint32_t SystemStatus() const { return mStatus.Value(); }
  uint64_t Connects() const { return mConnects.load(); }
  uint64_t FramesSent(uint32_t channel) const { return mFramesSent[channel == 2].load(); }
  uint64_t FramesDropped() const { return mFramesDropped.load(); }

 private:
  // Status thread.
  void StatusThread();
  void ServeStatus();
  uint32_t StatusRequest();
  void WriteStatus();
  void ConnectDll();
  void DisconnectDll();
  void ResetWatchdog();
  bool WatchdogTimeout() const;

  // Worker thread.
  void WorkerThread();
  bool TakeRequest();
  void ReadPayload(uint64_t length, std::vector<uint8_t>& payload);
  void Handle(const TQelServiceMessage& request, const std::vector<uint8_t>& payload, TQelServiceMessage& reply,
              std::string& text);
  void WriteReply(TQelServiceMessage& reply, const std::string& text);
  void StartStream();
  bool StreamStep();
  bool SendFrame(uint32_t channel, bool dropWhenFull);
  void WriteData(uint32_t channel, const uint8_t* data, uint32_t n, uint32_t piece);

  void Event(const std::string& what);

  EventSink mSink;
  QelStatusWord mStatus;
  QelDeviceStatus mDevice;
  QelChannelCollection mChannels{QEL_SIDE_SERVICE};

  std::atomic<bool> mExit{false};
  mutable std::mutex mWatchdogMutex;
  uint64_t mWatchdogDeadlineMs = 0;

  // Worker state (worker thread only, once started).
  uint32_t mRegisters[256];
  std::vector<uint8_t> mFrame;
  uint64_t mStreamStartNs = 0;
  uint64_t mTdDue = 0;
  uint32_t mFrameNumber[2] = {0, 0};

  mutable std::mutex mOptionsMutex;
  FakeStreamOptions mOptions;
  std::string mConfigText;

  std::atomic<bool> mStreaming{false};
  std::atomic<uint64_t> mConnects{0};
  std::atomic<uint64_t> mFramesSent[2] = {0, 0};
  std::atomic<uint64_t> mFramesDropped{0};

  std::thread mStatusThread;
  std::thread mWorkerThread;
};
