// QelChannelCollection: the eight channels of one process, addressed by
// channel id.
//
// The service (side 1) and the client library (side 2) each build one from
// the same channel table, each with the roles of its side, so that every
// channel has its writer in one process and its reader in the other. The
// collection opens, closes, flushes and resets channels in groups and
// forwards every per-channel operation to the channel with the given id; an
// id that names no channel writes the Error entry "Invalid channel ID
// encountered: " and throws 0x23202410.
//
// The table is built by the constructor and never changed, so lookups take
// no lock. Group operations run on the thread that opens and closes the link
// (the service's status thread, the library's monitor thread); per-channel
// operations run on the users' threads under the channels' own locks. A
// group operation stops at the first channel that throws and leaves the later
// members as they were.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "common/channel/channel_ids.h"
#include "common/channel/socket_channel.h"

class QelChannelCollection {
 public:
  // Creates the eight channels of the side (1 service, 2 client library),
  // in table order, each with the side's peer check (none: every peer is
  // taken; it must outlive the collection); opens none.
  explicit QelChannelCollection(uint32_t side, QelPeerCheck* peers = nullptr);
  // Destroys every channel; each stops its thread.
  ~QelChannelCollection();
  QelChannelCollection(const QelChannelCollection&) = delete;
  QelChannelCollection& operator=(const QelChannelCollection&) = delete;

  uint32_t Side() const { return mSide; }
  int32_t Count() const { return mCount; }
  // The channel with the id (Error entry and 0x23202410 for an unknown id).
  QelSocket& Channel(uint32_t id) const;

  // Forwarded to the channel with the id.
  int64_t BytesAvailable(uint32_t id) const { return Channel(id).BytesAvailable(); }
  int64_t BytesFree(uint32_t id) const { return Channel(id).BytesFree(); }
  bool CanAcceptPacket(uint32_t id) const { return Channel(id).CanAcceptPacket(); }
  uint32_t ClientPercentUsed(uint32_t id) const { return Channel(id).ClientPercentUsed(); }
  uint32_t ClientSpaceAvail(uint32_t id) const { return Channel(id).ClientSpaceAvail(); }
  uint32_t ClientSpaceUsed(uint32_t id) const { return Channel(id).ClientSpaceUsed(); }
  void Flush(uint32_t id) { Channel(id).Flush(); }
  void Flush(uint32_t id, uint32_t n) { Channel(id).Flush(n); }
  bool HalfFull(uint32_t id) const { return Channel(id).HalfFull(); }
  bool IsEnabled(uint32_t id) const { return Channel(id).IsEnabled(); }
  void SetEnabled(uint32_t id, bool enabled) { Channel(id).SetEnabled(enabled); }
  int PercentUsed(uint32_t id) const { return Channel(id).PercentUsed(); }
  uint32_t Read(uint32_t id, void* dst, uint32_t n) { return Channel(id).Read(dst, n); }
  uint32_t Write(uint32_t id, const void* data, uint32_t n, bool* gone = nullptr) {
    return Channel(id).Write(data, n, gone);
  }
  uint32_t Queue(uint32_t id, const void* data, uint32_t n, bool* gone = nullptr) {
    return Channel(id).Queue(data, n, gone);
  }
  uint32_t QueueHeld(uint32_t id, const void* data, uint32_t n, bool* gone = nullptr) {
    return Channel(id).QueueHeld(data, n, gone);
  }
  void WakeSender(uint32_t id) { Channel(id).WakeSender(); }
  void ReleaseClientUsage(uint32_t id, uint32_t n) { Channel(id).ReleaseClientUsage(n); }
  void ReserveClientUsage(uint32_t id, uint32_t n) { Channel(id).ReserveClientUsage(n); }
  void Reset(uint32_t id) { Channel(id).Reset(); }

  // Service group: 1, 2, 16, 8, 32. Flush acts only on this side's readers
  // (the library's), so on the service side it does nothing.
  void OpenServiceChannels();
  void CloseServiceChannels();
  void FlushServiceChannels();
  void ResetServiceChannels();
  void WaitServiceDisconnect();
  // Every writer of the group: WaitDelivered, within limitMs in all; false
  // when the time ran out before everything was delivered.
  bool WaitServiceDelivered(uint32_t limitMs);

  // Library group: 256. Flush acts only where it is read (the service).
  void OpenDllChannels();
  void CloseDllChannels();
  void FlushDllChannels();
  void ResetDllChannels();

  // Status group: 4097, 4096.
  void OpenStatusChannels();
  void CloseStatusChannels();
  void WaitStatusDisconnect();

  // Every reader of this side waits up to 5000 ms in turn for its
  // connection; writers count as connected. True when all are.
  bool WaitClientConnect();
  // The read timeout of all eight channels.
  void SetReadTimeoutMs(uint32_t ms);

 private:
  static constexpr int kSlots = 9;  // the table leaves the last slot empty

  // Applies op to each member of the group, in table order.
  template <typename Op>
  void ForGroup(uint32_t owner, Op op);

  const uint32_t mSide;
  std::array<std::unique_ptr<QelSocket>, kSlots> mChannels;
  int32_t mCount = 0;
};
