// Channels made with the ring and packet sizes of the two processes.
#pragma once

#include <cstdint>
#include <memory>

#include "common/channel/channel_ids.h"
#include "common/channel/socket_channel.h"

namespace channel_test {

// Ring size and packet size of each channel as the two processes make them.
inline int64_t RingBytes(uint32_t id) { return QelChannelSpecOf(id)->ringBytes; }
inline uint32_t PacketBytes(uint32_t id) { return QelChannelSpecOf(id)->packetSize; }

inline std::unique_ptr<QelSocket> MakeChannel(uint32_t id, uint32_t role) {
  return std::make_unique<QelSocket>(id, QEL_CHANNEL_OWNER_SERVICE, role, RingBytes(id), PacketBytes(id), true);
}

}  // namespace channel_test
