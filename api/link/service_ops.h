// QelServiceOps: opens and closes the library's channel groups in the order
// the service expects and announces the client on the status channel.
//
// Connect: status channels (4096 written, 4097 read), START on 4096, the
// request channel 256, then the service's channels 1, 2, 8, 16 and 32; then
// QEL_STATUS_SOCKETS_OK. Disconnect: STOP while the service communicates,
// the status channels closed, QEL_STATUS_SOCKETS_OK cleared, the service's
// channels awaited to be dropped and closed, then channel 256.
//
// It runs on the monitor thread (and on an application thread that
// disconnects), so it logs its failures but never writes the process's last
// error: that belongs to the application's calls.
#pragma once

#include <cstdint>

#include "common/channel/channel_collection.h"
#include "common/runtime/locked_status.h"

class QelConnectionMonitor;

// The platform code of a write to a pipe that is still listening, retried
// for 1000 ms by the connect request. Linux channels report a missing reader
// as 0x23250408 instead, so the branch stays for the protocol's sake.
inline constexpr uint32_t QEL_PLATFORM_PIPE_LISTENING = 536;
inline constexpr uint32_t QEL_NOTIFY_RETRY_MS = 100;
inline constexpr uint32_t QEL_NOTIFY_RETRY_LIMIT_MS = 1000;

class QelServiceOps {
 public:
  // Clears QEL_STATUS_SOCKETS_OK; the word must outlive this object.
  QelServiceOps(QelChannelCollection& channels, QelStatusWord& status, QelConnectionMonitor& monitor);
  ~QelServiceOps();
  QelServiceOps(const QelServiceOps&) = delete;
  QelServiceOps& operator=(const QelServiceOps&) = delete;

  // 0x23200407 when a group cannot be opened or START fails.
  void Connect();
  // Throws the channel's code (0x23200421: a channel not dropped in 5000 ms).
  void Disconnect();
  void NotifyConnect();
  void NotifyDisconnect();
  // One 4-byte status word on channel 4096 (PING, START, STOP);
  // 0x23230405 when it is not taken whole.
  void WriteStatusWord(uint32_t word);

 private:
  void CloseAfterFailure();

  QelChannelCollection& mChannels;
  QelStatusWord& mStatus;
  QelConnectionMonitor& mMonitor;
};
