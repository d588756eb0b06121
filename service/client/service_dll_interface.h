// QelServiceDllInterface: the service's end of the link to the one client
// process. It owns the service side of the channels and the device status
// block, and runs the status thread, which answers status polls, takes and
// drops the client and watches it through a watchdog.
//
// Channel groups of the service side: status (4096 read, 4097 written),
// library-owned (256 read: requests and their payloads), service-owned
// (1 TD, 2 FD, 16 image, 8 registers and flash, 32 replies; all written).
// The status group is open while the status thread runs; the other two are
// open while a client is connected (QEL_STATUS_SVC_CONN).
//
// What a client left unread when it went (status words on 4096, requests
// on 256) is discarded by those channels before they take the next client;
// a poll read just before its client went is neither answered nor counted
// as a sign of life, and its answer never reaches the next client. A client
// has gone once either of its status connections ends: the status thread
// then drops it as the watchdog would, closing both status channels, so
// that status words it left in the kernel's buffers are discarded too.
//
// Threads: the status thread runs StatusThread, StatusRequest, WriteStatus,
// ConnectDll and DisconnectDll; the worker and the device layer on it run
// every other operation. The watchdog deadline is reset from both under its
// own mutex. The status thread opens and closes the channel groups while the
// worker reads and writes them without a common lock: a worker operation on
// a channel being closed fails with the channel's error and goes through the
// worker's error handling.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "common/channel/channel_collection.h"
#include "common/runtime/locked_status.h"
#include "common/runtime/qel_error_codes.h"
#include "common/channel/service_message.h"
#include "service/client/service_peer_check.h"

// Codes of the client interface (raising-site nibble included).
inline constexpr QelErrorCode QEL_ERR_REPLY_PAYLOAD_TIMEOUT = 0x23200303;  // reply payload not written within 1000 ms
inline constexpr QelErrorCode QEL_ERR_IMAGE_TOO_LARGE = 0x23200412;       // image and length word do not fit channel 16

// Reply payloads must be on their way within this time.
inline constexpr uint32_t QEL_REPLY_PAYLOAD_LIMIT_MS = 1000;

// Device status block words that the interface fills.
inline constexpr int QEL_DEVSTAT_FD_QUEUED = 12;  // bytes queued on channel 2 >> 16
inline constexpr int QEL_DEVSTAT_TD_QUEUED = 13;  // bytes queued on channel 1 >> 16
inline constexpr int QEL_DEVSTAT_PERCENT = 15;    // channel 1 percent used (low byte), channel 2 (high byte)

class QelServiceDllInterface {
 public:
  // Builds the (all-zero) device status block and the service side of the
  // channels, none open; clears QEL_STATUS_SVC_CONN and starts the status
  // thread, which opens the status channels.
  explicit QelServiceDllInterface(QelStatusWord& status);
  // Stops the status thread first and only then drops the client and closes
  // every channel, so that no channel is closed here while the status
  // thread opens or closes it.
  ~QelServiceDllInterface();
  QelServiceDllInterface(const QelServiceDllInterface&) = delete;
  QelServiceDllInterface& operator=(const QelServiceDllInterface&) = delete;

  // Status thread.
  // Opens the library-owned, then the service-owned channels and sets
  // QEL_STATUS_SVC_CONN; nothing when a client is connected already. Waits
  // first (3000 ms at most) while a dropped client's device is still open
  // or acquiring, until the worker has closed it.
  void ConnectDll();
  // Closes the service-owned, library-owned and status channels and clears
  // QEL_STATUS_SVC_CONN.
  void DisconnectDll();
  // Deadline := now + 2000 ms with a client connected, else now + 5000 ms.
  void ResetWatchdog();
  // True at or past the deadline.
  bool WatchdogTimeout() const;
  // True while the status channels are open, so that a client can announce
  // itself (they close with each drop and open again at once).
  bool StatusChannelsOpen() const;
  // Counts the clients dropped so far. The worker compares it with the count
  // it saw last, so a drop followed at once by a new client is still seen.
  uint32_t ClientDrops() const { return mClientDrops.load(); }
  // Counts the status replies written whole so far (one per answered poll).
  uint64_t StatusReplies() const { return mStatusReplies.load(); }
  // One status word from channel 4096 when at least 4 bytes wait, else 256
  // (also when the channel fails; a channel found closed is reopened). The
  // connection the word came on is kept as the asker's.
  uint32_t StatusRequest();
  // The 36-byte status reply on channel 4097.
  void WriteStatus();

  // Worker: requests and replies.
  // Bytes waiting on channel 256.
  uint32_t MessageBytesAvail();
  // One 36-byte request record (the code reads 0xFFFF when none came);
  // resets the watchdog. 0x23220403 for fewer than 36 bytes.
  void ReadMessage(TQelServiceMessage* msg);
  // Exactly `length` payload bytes of the request; 0x23210403 when fewer
  // come in time.
  void ReadMessageData(uint8_t* buffer, uint32_t length);
  // The reply record with the system status word (word 8) and device word 0
  // (word 7) on channel 32; 0x23220406 when not written whole. A reply
  // whose client has gone (as for WriteData) is dropped.
  void WriteMessageResult(TQelServiceMessage* msg);
  // A reply payload on channel 32 in pieces of at most 32768 bytes;
  // 0x23200303 when bytes remain once 1000 ms have passed. Once the client
  // has gone, the rest is dropped.
  void WriteMessageData(const uint8_t* data, uint32_t length);

  // Device layer: data to the client.
  // Writes as much of the data as the channel has room for; `written` gets
  // what the channel took. Without a client (its connection ended, its
  // status link ended before the drop, or the channel is being closed or
  // was closed by the drop) the data is dropped
  // and counts as taken, so a short count always means a channel without
  // room. With holdWake the channel's
  // sender is not woken for it: the caller hands over a whole pass of data
  // and then calls WakeDataSenders once.
  void WriteData(uint32_t channel, const uint8_t* data, uint32_t length, uint32_t* written, bool holdWake = false);
  // Wakes the senders of the data channels (1, 2) for the data written with
  // holdWake.
  void WakeDataSenders();
  // The image's length as a 32-bit little-endian word, then the image, on
  // channel 16 in one write (both reach one reader or none); `written`
  // gets the image bytes taken (all of them, dropped, when the client has
  // gone, as for WriteData). 0x23200412 (nothing
  // written) when the channel has less than length + 4 bytes free. With
  // awaitSent the write returns once the bytes are sent (an image a client
  // asked for is on its way before the reply); without, they are queued, so
  // that a client that leaves images unread does not hold the caller.
  void WriteImage(const uint8_t* data, uint32_t length, uint32_t* written, bool awaitSent = true);
  // AddServiceStatus, then the block becomes the device status block
  // (byteCount / 2 words; exactly 16 are accepted).
  void UpdateStatus(uint16_t* block, uint32_t byteCount);
  // Marks the block new (word 0 flag 0x8000) and fills the queue words 12,
  // 13 and 15 from the data channels.
  void AddServiceStatus(uint16_t* block);
  // True when every enabled data channel (1, 2) has room for one packet.
  bool CanAcceptPacket();
  // Data channels 1 and 2 only: enabled := (state == 1).
  void SetEnabled(uint32_t channel, uint32_t state);
  uint32_t BytesFree(uint32_t channel);
  // Flow-control credit returned by the client (USAGE).
  void ReleaseClientUsage(uint32_t channel, uint32_t bytes);
  // Empties every service-owned channel and restores its credit, then waits
  // up to 1000 ms until what they sent before is in the client's sockets, so
  // that the client's flush, which follows, takes all of it.
  void ResetChannels();
  // Discards what waits on the request channel.
  void FlushDllChannels();

  // Set by the destructor; the status thread ends within one 16 ms pass or
  // when its channel wait returns. One interface exists per process.
  static std::atomic<bool> mbExitRequest;

 private:
  // How bytes for the client go into a channel: Write (on an immediate-
  // response channel it returns once they are sent), Queue or QueueHeld.
  enum class PutMode { kWrite, kQueue, kQueueHeld };
  // Puts n bytes for the client on a service-owned channel; the count the
  // channel took. Bytes that have no client to go to count as taken (n)
  // and set `dropped`: the channel is closed (the client was dropped), its
  // reader left while they went in or waited to be sent, it is being
  // closed, or it was closed while the write waited for its reader; or the
  // reader is not there and the client has gone (ClientHasGone), before
  // the write or once its wait for a reader ran out.
  uint32_t PutForClient(uint32_t channel, const uint8_t* data, uint32_t n, PutMode mode, bool* dropped);

  void StatusThread();
  // Serves status words until an exit request; throws to drop the client.
  void ServeStatus();
  // Sleeps up to ms in status-poll steps; false when an exit was requested.
  static bool PauseUnlessExit(uint32_t ms);
  // True while the status request connection counted `connection` (0:
  // none) stands.
  bool RequestConnectionStands(uint64_t connection) const;
  // True while the connection that carried the last status word stands.
  bool AskerPresent() const;
  // True when no client is connected, or the connected client's status
  // request connection (the one that carried its START) no longer stands:
  // the client has gone, and the status thread drops it. Any thread.
  bool ClientHasGone() const;
  // True when a status connection that stood at the last call has ended
  // (or was replaced by another), or when the connected client has gone
  // (ClientHasGone); remembers the connections that stand now.
  bool StatusConnectionEnded();
  // The status channels were opened anew: no connection of theirs stood.
  void ForgetStatusConnections();
  // See ConnectDll.
  void AwaitDroppedSessionClosed();
  // Waits until the status reply channel has its reader. False when the
  // asker left first: its reply would reach the next client as the answer
  // to that client's own poll. 0x23250408 when no reader came within
  // 1000 ms, as a write without a reader.
  bool AwaitAskersReplyReader();

  QelStatusWord& mStatus;
  QelDeviceStatus mDevice;
  // Counts the blocks stored, so that a status reply clears the "not yet
  // sent" flag only of the block it carried: a block stored while the reply
  // was on its way keeps its flag.
  std::mutex mDeviceMutex;
  uint64_t mDeviceGeneration = 0;  // guarded by mDeviceMutex
  // Who may be the client: the service's rule (QelServicePeerCheck).
  QelChannelCollection mChannels{QEL_SIDE_SERVICE, &QelServicePeerCheck::Process()};

  std::atomic<uint32_t> mClientDrops{0};
  std::atomic<uint64_t> mStatusReplies{0};

  // Status thread only: the status request channel's connection count when
  // the last word was read, 0 when it came on no connection that stands.
  uint64_t mAskerConnection = 0;
  // The status request connection that carried the connected client's
  // START; 0 while no client is connected. Written by the status thread,
  // read by the worker's writes.
  std::atomic<uint64_t> mSessionConnection{0};
  // Status thread only: the connections of channels 4096 and 4097 at the
  // last pass: the channel's connection count (0: none) and whether the
  // same count was seen the pass before.
  struct StatusConnection {
    uint64_t count = 0;
    bool confirmed = false;
  };
  StatusConnection mStatusConnections[2];
  // Status thread only: the asker whose answer could not be written, which
  // set QEL_STATUS_SVC_ERROR for it to recover (0: none). A client that
  // has gone recovers nothing: the next client is not told of its failure.
  uint64_t mServiceErrorOwedTo = 0;

  mutable std::mutex mWatchdogMutex;
  uint64_t mWatchdogDeadlineMs = 0;  // guarded by mWatchdogMutex

  std::thread mStatusThread;  // last: started once everything above is built
};
