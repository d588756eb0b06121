// Channels made with the ring and packet sizes of the two processes.
#pragma once

#include <cstdint>
#include <memory>

#include "common/channel_ids.h"
#include "common/socket_channel.h"

namespace channel_test {

// Ring size and packet size of each channel as the two processes make them.
inline int64_t RingBytes(uint32_t id) {
  switch (id) {
    case QEL_CHANNEL_TD:
    case QEL_CHANNEL_FD:
    case QEL_CHANNEL_IMAGE: return 0x1800000;
    case QEL_CHANNEL_REG: return 8192;
    case QEL_CHANNEL_MSG_REPLY:
    case QEL_CHANNEL_MSG_REQ: return 0x10000;
    default: return 512;
  }
}

inline uint32_t PacketBytes(uint32_t id) {
  switch (id) {
    case QEL_CHANNEL_TD:
    case QEL_CHANNEL_FD: return 1024;
    case QEL_CHANNEL_IMAGE: return 0x1800000;
    case QEL_CHANNEL_REG: return 8;
    default: return 0;
  }
}

inline std::unique_ptr<QelSocket> MakeChannel(uint32_t id, uint32_t role) {
  return std::make_unique<QelSocket>(id, QEL_CHANNEL_OWNER_SERVICE, role, RingBytes(id), PacketBytes(id), true);
}

}  // namespace channel_test
