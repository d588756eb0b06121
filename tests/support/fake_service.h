// A stand-in for the service's end of the link, usable in-process or as the
// program qel_fake_service, built on the service's own client interface
// (QelServiceDllInterface): its status thread answers the polls, keeps the
// watchdog, takes the client on START and drops it (STOP, an unknown word,
// the watchdog, its connection gone). The fake adds only a worker that
// answers requests as a test scripts them, in place of the device.
//
// Requests are echoed unless a script says otherwise: the reply copies code,
// sequence number and parameters; a request with a payload gets the
// payload's FNV-1a hash as its result. FTDI_SN gives a string reply;
// REG_WRITE and REG_READ use a register table (REG_READ puts value and valid
// flag on channel 8); FLASH_READ puts 4096 bytes on channel 8; FLASH_WRITE is
// refused with 0x2320031A while the power is off (POWER with param1 1
// switches it on); with a served flash (ServeFlash) FLASH_READ, FLASH_WRITE
// and FLASH_ERASE go to it; USAGE returns credit; TEST puts 0x50000 bytes of 0x7B on
// channel 1; any other code without a name is answered with 0x23200107.
// While acquisition runs (CTL_WRITE 8 until 9) TD frames go out on channel 1
// and FD frames on channel 2. The whole payload of a request leaves the
// channel before anything can refuse the request.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/channel/service_message.h"
#include "common/runtime/locked_status.h"
#include "tests/support/fake_flash.h"
#include "tests/support/fake_payload_hash.h"

class QelServiceDllInterface;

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
  // Chosen content: fills every frame (`number` counts the frames of its
  // channel) in place of the header and the pattern.
  using Content = std::function<void(uint32_t channel, uint32_t number, uint8_t* frame, uint32_t bytes)>;
  Content content;
  // The stream ends after this many TD frames (0: it runs until stopped).
  uint32_t tdFrames = 0;
  // An image on channel 16 (a 32-bit length, then image(index)) after
  // every framesPerImage TD frames; 0 sends none.
  uint32_t framesPerImage = 0;
  std::function<std::vector<uint8_t>(uint32_t index)> image;
};

struct FakeFrameHeader {
  uint32_t magic;    // kFakeFrameMagic
  uint32_t channel;  // 1 or 2
  uint32_t number;   // frames of this channel before this one
  uint32_t reserved;
  uint64_t sentNs;   // GetTickCount64Ns() when the frame went into the channel
};
inline constexpr uint32_t kFakeFrameMagic = 0x464C4551;  // "QELF"

// What the fake answers to one request code in place of its own answer.
// Fields left unset keep the echo (sequence number, parameters, result).
struct FakeReply {
  std::optional<uint32_t> result;
  std::optional<QelErrorCode> error;  // the reply's error word
  // A string reply: the record says REPLY_STRING with the length (zero
  // included) as its result, and the text and its zero follow on channel 32.
  std::optional<std::string> text;
  uint32_t delayMs = 0;   // the reply waits this long after the request was read
  bool noReply = false;   // the request is taken and never answered
  std::optional<uint32_t> seq;  // the reply's sequence number
  // Raw bytes written on `dataChannel` before the reply record (register
  // values on 8, a length word and an image on 16, ...), and bytes written
  // there `lateDelayMs` after the reply.
  uint32_t dataChannel = 0;
  std::vector<uint8_t> data;
  std::vector<uint8_t> lateData;
  uint32_t lateDelayMs = 0;
  // Called on the fake's worker right before the reply is written (after
  // the delay): the requester is then waiting for it.
  std::function<void()> beforeReply;
};

// One request as the fake took it.
struct FakeRequest {
  TQelServiceMessage record;
  std::vector<uint8_t> payload;  // empty when it was refused as too long
  uint64_t statusReplies;        // status replies written before it was read
};

class FakeService {
 public:
  // Events: "status-open" (the status channels are open and take a client),
  // "connected", "disconnected".
  using EventSink = std::function<void(const std::string&)>;

  explicit FakeService(EventSink sink = nullptr);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // Set before a client starts acquisition.
  void SetStream(const FakeStreamOptions& options);
  // Replaces the answer to `code` from the next request on.
  void Script(uint32_t code, const FakeReply& reply);

  // Requests are taken and never answered while silent.
  void SetSilent(bool silent) { mSilent.store(silent); }
  // The status word that the status replies and reply records carry.
  void SetStatusBits(uint32_t bits) { mStatus.SetBits(bits); }
  void ClearStatusBits(uint32_t bits) { mStatus.ClearBits(bits); }
  // A register of the fake's table (REG_READ answers it, valid unless it
  // holds the unset word).
  void SetRegister(uint32_t reg, uint32_t value) { mRegisters[reg % 256].store(value); }
  uint32_t Register(uint32_t reg) const { return mRegisters[reg % 256].load(); }
  // Serves a simulated device's flash image from the next request on, with
  // its microphone count and block address registers in the table.
  std::shared_ptr<FakeFlash> ServeFlash(QelSimFlashImageKind kind = QelSimFlashImageKind::Default);
  // The device status block of the next status replies; words 12, 13 and 15
  // are the service's own (bytes and percent queued on channels 1 and 2).
  void SetDeviceBlock(const uint16_t (&block)[16]);
  // Writes n bytes on a channel as room comes, for up to limitMs; returns
  // what was written. Beyond the client's credit the bytes wait in the
  // service's buffer, where the status block counts them.
  uint64_t FillChannel(uint32_t channel, uint64_t n, uint32_t limitMs = 10000);
  // The service goes away (every channel closes), stays away downMs and
  // comes back as a new service that has no client.
  void Restart(uint32_t downMs);

  // Every request taken so far, in order.
  std::vector<FakeRequest> Requests() const;
  // The requests taken after the first `from`, in order.
  std::vector<FakeRequest> RequestsSince(size_t from) const;
  size_t RequestCount() const;
  // Status replies written so far (each answers one PING).
  uint64_t StatusReplies() const;

  uint32_t SystemStatus() const { return mStatus.Value(); }
  // Clients connected and clients dropped, as the worker has noted them.
  uint64_t Connects() const { return mConnects.load(); }
  uint64_t Disconnects() const { return mDisconnects.load(); }
  uint64_t FramesSent(uint32_t channel) const { return mFramesSent[channel == 2].load(); }
  uint64_t FramesDropped() const { return mFramesDropped.load(); }

 private:
  void WorkerThread();
  // Turns what the interface shows (status channels open, connected bit,
  // drop count) into events, in the order they happened.
  void NoteLinkState();
  bool TakeRequest();
  void ReadPayload(uint64_t length, std::vector<uint8_t>& payload);
  void LogRequest(const TQelServiceMessage& request, std::vector<uint8_t> payload, uint64_t statusReplies);
  void WriteRaw(uint32_t channel, const std::vector<uint8_t>& bytes);
  // The built-in answer.
  void Handle(const TQelServiceMessage& request, const std::vector<uint8_t>& payload, TQelServiceMessage& reply,
              std::string& text);
  void StartStream();
  void StopStream();
  bool StreamStep();
  bool SendFrame(uint32_t channel, bool dropWhenFull);
  // After a TD frame: the image of every framesPerImage-th frame.
  void SendImageWhenDue(const FakeStreamOptions& options);
  // Writes what fits into the channel's buffer, in pieces of at most `piece`.
  void WriteData(uint32_t channel, const uint8_t* data, uint32_t n, uint32_t piece);
  void SetAcquiring(bool on);
  std::shared_ptr<FakeFlash> Flash() const;

  void Event(const std::string& what);

  EventSink mSink;
  QelStatusWord mStatus;

  std::atomic<bool> mExit{false};
  std::atomic<bool> mSilent{false};

  mutable std::mutex mLogMutex;
  std::vector<FakeRequest> mRequests;  // guarded by mLogMutex
  uint64_t mRepliesBefore = 0;         // status replies of interfaces gone by Restart

  std::atomic<uint32_t> mRegisters[256];
  // Worker state (worker thread only).
  std::vector<uint8_t> mFrame;
  uint64_t mStreamStartNs = 0;
  uint64_t mTdDue = 0;
  uint32_t mFrameNumber[2] = {0, 0};
  bool mStreaming = false;
  bool mStatusOpenSeen = false;
  bool mConnectedSeen = false;
  uint32_t mDropsSeen = 0;

  mutable std::mutex mOptionsMutex;
  FakeStreamOptions mOptions;             // guarded by mOptionsMutex
  std::map<uint32_t, FakeReply> mScript;  // guarded by mOptionsMutex
  std::shared_ptr<FakeFlash> mFlash;      // guarded by mOptionsMutex

  std::atomic<uint64_t> mConnects{0};
  std::atomic<uint64_t> mDisconnects{0};
  std::atomic<uint64_t> mFramesSent[2] = {0, 0};
  std::atomic<uint64_t> mFramesDropped{0};

  // Built after everything its status thread reads, before the worker.
  // Replaced only by Restart, while the worker is stopped; the test's
  // thread reads it under mIfcMutex.
  mutable std::mutex mIfcMutex;
  std::unique_ptr<QelServiceDllInterface> mIfc;
  std::thread mWorkerThread;
};
