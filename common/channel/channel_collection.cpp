/*
 * Builds one QelSocket per row of the channel table and drives them in groups. The constructor
 * fills the slots in table order, and the loops up to mCount walk them in that order. The open,
 * close, flush, reset and service or status wait methods go through ForGroup, which selects by
 * owner; WaitClientConnect and SetReadTimeoutMs address every channel whatever its owner.
 */
#include "common/channel/channel_collection.h"

#include "common/runtime/log.h"
#include "common/runtime/qel_time.h"

QelChannelCollection::QelChannelCollection(uint32_t side, QelPeerCheck* peers) : mSide(side) {
  // Sockets need no start-up here; the table gives the order, the side the
  // roles.
  for (const QelChannelSpec& row : QelChannelTable()) {
    mChannels[static_cast<size_t>(mCount++)] = std::make_unique<QelSocket>(
        row.id, row.owner, QelChannelRole(row, side), row.ringBytes, row.packetSize, row.enabled, peers);
  }
}

QelChannelCollection::~QelChannelCollection() = default;

// An unknown id is logged and ends in QelThrow, so a caller never gets a reference to a missing
// channel. The collection keeps ownership.
QelSocket& QelChannelCollection::Channel(uint32_t id) const {
  for (int i = 0; i < mCount; ++i) {
    if (mChannels[static_cast<size_t>(i)]->ID() == id) return *mChannels[static_cast<size_t>(i)];
  }
  LogErrorMessage("Invalid channel ID encountered: ", id);
  QelThrow(QEL_ERR_INVALID_CHANNEL_ID);
}

template <typename Op>
void QelChannelCollection::ForGroup(uint32_t owner, Op op) {
  for (int i = 0; i < mCount; ++i) {
    QelSocket& channel = *mChannels[static_cast<size_t>(i)];
    // Both flags must agree with the requested owner. For QEL_CHANNEL_OWNER_STATUS both right-hand
    // comparisons are false, which selects the channels owned by neither the service nor the DLL.
    if (channel.IsServiceOwned() == (owner == QEL_CHANNEL_OWNER_SERVICE) &&
        channel.IsDllOwned() == (owner == QEL_CHANNEL_OWNER_DLL)) {
      op(channel);
    }
  }
}

namespace {

void FlushReader(QelSocket& channel) {
  // Channels of the group on which this side is not the client are left as they are.
  if (channel.IsClient()) channel.Flush();
}

}  // namespace

void QelChannelCollection::OpenServiceChannels() { ForGroup(QEL_CHANNEL_OWNER_SERVICE, [](QelSocket& c) { c.Open(); }); }
void QelChannelCollection::CloseServiceChannels() { ForGroup(QEL_CHANNEL_OWNER_SERVICE, [](QelSocket& c) { c.Close(); }); }
void QelChannelCollection::FlushServiceChannels() { ForGroup(QEL_CHANNEL_OWNER_SERVICE, FlushReader); }
void QelChannelCollection::ResetServiceChannels() { ForGroup(QEL_CHANNEL_OWNER_SERVICE, [](QelSocket& c) { c.Reset(); }); }
void QelChannelCollection::WaitServiceDisconnect() { ForGroup(QEL_CHANNEL_OWNER_SERVICE, [](QelSocket& c) { c.UnWait(); }); }

bool QelChannelCollection::WaitServiceDelivered(uint32_t limitMs) {
  const uint64_t start = GetTickCount64Ms();
  bool delivered = true;
  ForGroup(QEL_CHANNEL_OWNER_SERVICE, [&](QelSocket& c) {
    // The limit covers the whole group: of 100 ms with 30 already spent, the next channel gets 70.
    // Once it is used up the rest get 0, where a plain subtraction would wrap around. The call
    // stands left of &&, so one undelivered channel does not keep the later ones from being
    // checked.
    const uint64_t spent = GetTickCount64Ms() - start;
    delivered = c.WaitDelivered(spent < limitMs ? static_cast<uint32_t>(limitMs - spent) : 0) && delivered;
  });
  return delivered;
}

void QelChannelCollection::OpenDllChannels() { ForGroup(QEL_CHANNEL_OWNER_DLL, [](QelSocket& c) { c.Open(); }); }
void QelChannelCollection::CloseDllChannels() { ForGroup(QEL_CHANNEL_OWNER_DLL, [](QelSocket& c) { c.Close(); }); }
void QelChannelCollection::FlushDllChannels() { ForGroup(QEL_CHANNEL_OWNER_DLL, FlushReader); }
void QelChannelCollection::ResetDllChannels() { ForGroup(QEL_CHANNEL_OWNER_DLL, [](QelSocket& c) { c.Reset(); }); }

void QelChannelCollection::OpenStatusChannels() { ForGroup(QEL_CHANNEL_OWNER_STATUS, [](QelSocket& c) { c.Open(); }); }
void QelChannelCollection::CloseStatusChannels() { ForGroup(QEL_CHANNEL_OWNER_STATUS, [](QelSocket& c) { c.Close(); }); }
void QelChannelCollection::WaitStatusDisconnect() { ForGroup(QEL_CHANNEL_OWNER_STATUS, [](QelSocket& c) { c.UnWait(); }); }

bool QelChannelCollection::WaitClientConnect() {
  bool all = true;
  // The call comes before "&& all" so that a failure on one channel does not skip the others.
  for (int i = 0; i < mCount; ++i) all = mChannels[static_cast<size_t>(i)]->WaitClientConnect() && all;
  return all;
}

void QelChannelCollection::SetReadTimeoutMs(uint32_t ms) {
  for (int i = 0; i < mCount; ++i) mChannels[static_cast<size_t>(i)]->SetReadTimeoutMs(ms);
}
