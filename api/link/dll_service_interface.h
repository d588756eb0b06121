// QelDllServiceInterface: the client library's end of the link to the
// service; one per process (the API object holds it).
//
// It owns the library side of the channel collection, the service
// operations and the connection monitor, and provides:
// - requests: a 36-byte record on channel 256 (sequence number incremented
//   first, so the first request carries 1), optionally followed by a payload;
// - replies: the record read from channel 32 with the wait of its class
//   (long 15000 ms, short 1000 ms, or status first: one status exchange, then
//   15000 ms while the device configuration is not loaded and 1000 ms once
//   it is), read once more after a time-out (then 0x23200310), its error word
//   thrown, its sequence number checked (0x23210404), its status words given
//   to the monitor;
// - reads of the data channels 1 and 2 within the flow-control credit, which
//   is returned with USAGE once more than 24 % of a buffer is used;
// - reads of register values and flash subsectors (channel 8) and of images
//   (channel 16, a 32-bit length word and the image).
//
// Beyond the bare protocol:
// - bytes left in channel 32 (and in channel 8 before REG_READ and
//   FLASH_READ) are dropped and logged before a request is written: they can
//   only be the late answers of requests that timed out, and read as this
//   request's answer they would fail every request after one late reply;
//   a request that reads an earlier request's answer fails (0x23210404) and
//   also takes its own answer, which follows, off the channel;
// - a text reply longer than 16 MiB is refused (0x23230404) before anything
//   is allocated, and a reply payload read ends after two empty reads
//   (0x23220310);
// - the image length word is read whole or not at all, and an image may be
//   as long as channel 16 can carry;
// - the input flush resets the service channels' ends after flushing them,
//   credit included, as the service's flush resets its ends.
//
// No lock guards this class: the exports are called from one application
// thread at a time. The monitor thread shares only the status channels and
// the collection-wide read time-out (atomic in each channel).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "api/link/connection_monitor.h"
#include "api/link/library_peer_check.h"
#include "api/link/service_ops.h"
#include "common/channel/channel_collection.h"
#include "common/channel/service_message.h"
#include "common/channel/usage_credit.h"
#include "common/runtime/locked_status.h"

// Codes raised by the link (raising-site nibble included).
inline constexpr QelErrorCode QEL_ERR_NOT_DATA_CHANNEL = 0x23230103;
inline constexpr QelErrorCode QEL_ERR_REGISTER_VALUE_SHORT = 0x2321030B;
inline constexpr QelErrorCode QEL_ERR_FLASH_SUBSECTOR_SHORT = 0x23210304;
inline constexpr QelErrorCode QEL_ERR_IMAGE_LENGTH = 0x23270411;
inline constexpr QelErrorCode QEL_ERR_TEXT_TOO_LONG = 0x23230404;
inline constexpr QelErrorCode QEL_ERR_PAYLOAD_TIMEOUT = 0x23220310;

// Longest text reply taken.
inline constexpr uint32_t QEL_MAX_TEXT_REPLY_BYTES = 16u << 20;
// Longest image: what channel 16 holds beside its length word.
inline constexpr uint32_t QEL_MAX_IMAGE_BYTES = QEL_DATA_CHANNEL_BYTES - 4;
// The service's buffer of a data channel, reported while it is blocked.
inline constexpr uint32_t QEL_SERVICE_CHANNEL_BYTES = 0x1800000;
inline constexpr uint32_t QEL_DATA_WAIT_MS = 1000;
inline constexpr uint32_t QEL_DATA_POLL_MS = 2;
inline constexpr uint32_t QEL_IMAGE_WAIT_MS = 1000;
inline constexpr uint32_t QEL_CONFIG_WAIT_MS = 15000;
inline constexpr uint32_t QEL_OPEN_WAIT_MS = 5000;
inline constexpr uint32_t QEL_STATE_POLL_MS = 100;

// The figure of the memory-use query from the fill percentages: library and
// service figures of channel 1 (TD) and 2 (FD) and the device FIFO. `largest`
// gets the index of the largest candidate (1 FIFO, 4 TD, 5 FD, 0 none).
uint32_t QelMemoryUseFigure(bool tdEnabled, bool fdEnabled, uint32_t libraryTd, uint32_t libraryFd,
                            uint32_t serviceTd, uint32_t serviceFd, uint32_t fifo, uint32_t* largest);

class QelDllServiceInterface {
 public:
  QelDllServiceInterface();
  ~QelDllServiceInterface();
  QelDllServiceInterface(const QelDllServiceInterface&) = delete;
  QelDllServiceInterface& operator=(const QelDllServiceInterface&) = delete;

  // Life cycle. InitializeMonitor starts the monitor when due and waits up
  // to 5000 ms for the service; the wait ends early once the channels' peers
  // tell why the service cannot be reached.
  void InitializeMonitor();
  void DisconnectService();
  bool WaitClientConnect() { return mChannels.WaitClientConnect(); }
  // Why the service cannot be reached, from what the channels saw of their
  // peers at or after sinceMs (GetTickCount64Ms); empty when nothing tells
  // (QelLibraryPeerCheck).
  std::string PeerRefusal(uint64_t sinceMs) const { return mPeers.Refusal(sinceMs); }
  // The flood of others' connections that crowded a port of the link at or
  // after sinceMs; empty when none did (QelLibraryPeerCheck).
  std::string PeerCrowding(uint64_t sinceMs) const { return mPeers.Crowding(sinceMs); }

  // Status, passed to the monitor.
  bool IsUsbConnected() const { return mMonitor.IsUsbConnected(); }
  bool IsHandleOpen() const { return mMonitor.IsHandleOpen(); }
  bool IsStarted() const { return mMonitor.IsStarted(); }
  bool IsServiceConnected() const { return mMonitor.IsServiceConnected(); }
  bool IsServiceCommunicating() const { return mMonitor.IsServiceCommunicating(); }
  bool IsStatusCurrent() const { return mMonitor.IsStatusCurrent(); }
  bool GetSystemState(uint32_t bit) { return mMonitor.GetSystemState(bit); }
  uint32_t SystemStatus(bool clearNew) { return mMonitor.SystemStatus(clearNew); }
  bool ReadVhdlStatus(uint16_t* words, uint32_t bytes) { return mMonitor.FetchVhdlStatus(words, bytes); }
  QelConnectionMonitor& Monitor() { return mMonitor; }
  QelChannelCollection& Channels() { return mChannels; }

  uint32_t BytesAvailable(uint32_t channel) const;
  // Drops what the TD, FD and image channels hold: data of an acquisition
  // that ended without a stop of the application's own.
  void DropReceivedData();
  uint32_t ServiceBytesAvailable(uint32_t channel);
  uint32_t PercentMemoryUsed(bool tdEnabled, bool fdEnabled, uint32_t* largest);

  // Request and reply core.
  void WriteMessage(uint32_t code, uint32_t param1, uint32_t param2 = 0);
  void WriteMessageData(const uint8_t* data, uint32_t n);
  void ReadMessage(TQelServiceMessage* msg);
  void ProcessResultMessage(uint32_t* result, bool longWait);
  void ProcessResultMessage(bool longWait);
  void ProcessResultMessage(uint32_t* result);  // status first
  void ProcessResultMessage();                  // status first, result discarded
  void ReadMessageData(uint8_t* buffer, uint32_t n);
  std::string ReadStringMessage();

  // Data reads.
  void ReadChannel(uint32_t channel, uint8_t* buffer, uint32_t n, uint32_t* read, uint32_t unit);
  void ReadDataChannel(uint32_t channel, uint8_t* buffer, uint32_t n, uint32_t* read, uint32_t unit, bool wait);
  void ReadFrame(uint32_t channel, uint8_t* buffer, uint32_t frames, uint32_t frameBytes, uint32_t* framesRead,
                 bool wait);
  void ReadRegisters(uint8_t* buffer, uint32_t n, uint32_t* read);
  void ReleaseClientUsage(uint32_t channel);
  void ResetUpdateCheck(uint32_t percent);
  void ReadImage(uint8_t* buffer, uint32_t size, uint32_t* read, bool request);
  void ReadImageSync(uint8_t* buffer, uint32_t size, uint32_t* read) { ReadImage(buffer, size, read, false); }
  void ReadImageAsync(uint8_t* buffer, uint32_t size, uint32_t* read) { ReadImage(buffer, size, read, true); }

  // Request senders.
  void ActivateDevices();
  void CloseAll();
  void FlushInput();
  void FlushOutput();
  uint32_t FrameBufferAvailable(uint32_t channel);
  bool RequestFrameBuffer(uint32_t channel, uint32_t wait);
  void ReadBufferRaw(uint8_t* buffer, uint32_t count, uint32_t* read);
  uint32_t ReadSingleRegister(uint32_t reg, uint32_t* value, uint32_t* valid);
  void WriteRegister(uint32_t reg, uint32_t value);
  std::string RequestConfig();
  std::string RequestFtdiSn(uint32_t device);
  uint32_t RequestHwInfoCode(uint32_t device);
  void RequestImage(uint32_t* bytes);
  void RequestRescan();
  void RestoreFactoryCalibration();
  void SendControlCommand(uint32_t command);
  void SetActiveDevice(uint16_t device);
  void StartLogging(uint32_t mask);
  void StopLogging(uint32_t mask);
  void UpdateLogfileName(uint32_t kind, const std::string& name);
  void UpdateConfig(const std::string& xml);
  void SetFftCustomWindow(const float* coefficients, uint32_t n);
  void SetPowerState(const std::string& serial, uint32_t state);
  void InitializeQel(const std::string& s1, const std::string& s2, const std::string& s3);
  void InitializeArray(const std::string& s1, const std::string& s2, const std::string& s3, const std::string& s4);
  void FlashReadSubsector(uint32_t address, uint8_t* buffer, uint32_t region);
  void FlashEraseSubsector(uint32_t address, uint32_t region);
  void FlashWriteSubsector(uint32_t address, const uint8_t* data, uint32_t region);
  uint32_t RunTest(uint32_t p1, uint32_t p2);

  // The last sequence number sent, the active device, the read time-out in
  // force and the usage-report interval (for the library's tests).
  uint32_t Sequence() const { return mSequence; }
  uint16_t ActiveDevice() const { return mActiveDevice; }
  uint32_t ReadTimeoutMs() const { return mReadTimeoutMs.load(); }
  uint64_t UsageIntervalMs() const { return mUsageIntervalMs; }
  // The error word of the last request's reply: non-zero when the service
  // answered and refused it; 0 while no reply was read or it succeeded.
  QelErrorCode LastReplyError() const { return mLastReplyError; }

 private:
  void SetReadTimeout(uint32_t ms);
  // Takes off a channel what it holds now; the bytes taken.
  uint64_t DrainChannel(uint32_t channel);
  // Drops what waits in a reply channel before a request (see above).
  void DropStaleBytes(uint32_t channel);
  // Takes exactly n bytes off a channel, waiting while they still come.
  void DiscardExactly(uint32_t channel, uint32_t n);
  // A request without payload and its reply with the given wait.
  uint32_t Exchange(uint32_t code, uint32_t param1, uint32_t param2, bool longWait);
  uint32_t ExchangeStatusFirst(uint32_t code, uint32_t param1, uint32_t param2, const uint8_t* payload = nullptr,
                               uint32_t n = 0);
  // Reads n bytes from the reply channel, once more after an empty read.
  uint32_t ReadReply(uint8_t* dst, uint32_t n);
  void SendInitPayload(uint32_t code, const std::string* strings, int count);

  uint32_t mSequence = 0;
  QelErrorCode mLastReplyError = 0;
  uint16_t mActiveDevice = 0;
  // Built first and destroyed last: the service operations clear their bit
  // in it when they are built and destroyed.
  QelStatusWord mStatusWord;
  QelDeviceStatus mDeviceWords;
  // Whom the channels talk to; it outlives them.
  QelLibraryPeerCheck mPeers;
  QelChannelCollection mChannels{QEL_SIDE_DLL, &mPeers};
  QelServiceOps mOps;
  QelConnectionMonitor mMonitor;
  bool mMonitorStart = true;
  uint64_t mNextUsageReportMs = 0;
  uint64_t mUsageIntervalMs = QEL_USAGE_INTERVAL_MAX_MS;
  std::atomic<uint32_t> mReadTimeoutMs{QEL_REPLY_WAIT_MS};
};
