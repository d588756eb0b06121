// The error code of a failed channel socket operation:
//
//   0x23201000 + (step << 12) + (channel code << 16) + ((wsa - 10000) & 0xFF)
//
// where wsa is the Windows sockets number of the failure and the channel code
// stands in the raising-site nibble. A difference wsa - 10000 above 255 gives
// QEL_ERR_UNKNOWN_SYSTEM instead (the caller logs it).
#pragma once

#include <cstdint>

#include "common/runtime/qel_error_codes.h"

enum eQelSocketStep : uint32_t {
  QEL_SOCKSTEP_READER_SOCKET = 1,    // reader socket creation, address reuse
  QEL_SOCKSTEP_RECEIVE = 2,
  QEL_SOCKSTEP_LISTENER_SOCKET = 5,  // listener socket creation, address reuse, bind
  QEL_SOCKSTEP_LISTEN = 6,
  QEL_SOCKSTEP_SEND = 7,
  QEL_SOCKSTEP_ACCEPT = 8,
  QEL_SOCKSTEP_CONNECT = 9,
};

// The code of a channel id in socket error codes (0 for an unknown id).
uint32_t QelSocketChannelCode(uint32_t channelId);

// True when the formula applies (wsa - 10000 <= 255, signed).
constexpr bool QelSocketErrorInRange(int wsa) { return wsa - 10000 <= 255; }

// The code for a failed step on a channel. Out of range: QEL_ERR_UNKNOWN_SYSTEM.
QelErrorCode QelSocketErrorCode(uint32_t step, uint32_t channelId, int wsa);
