/*
 * Packs a failed socket step, its channel and the Windows sockets number into one error code.
 */
#include "common/runtime/socket_error_code.h"

uint32_t QelSocketChannelCode(uint32_t channelId) {
  switch (channelId) {
    case 4097: return 1;
    case 4096: return 2;
    case 32: return 4;
    case 256: return 5;
    case 8: return 10;
    case 1: return 12;
    case 2: return 13;
    case 16: return 14;
    default: return 0;
  }
}

QelErrorCode QelSocketErrorCode(uint32_t step, uint32_t channelId, int wsa) {
  if (!QelSocketErrorInRange(wsa)) return QEL_ERR_UNKNOWN_SYSTEM;
  // Step 2 on channel 32 with 10054 gives 0x23201000 + 0x2000 + 0x40000 + 0x36 = 0x23243036.
  return 0x23201000u + (step << 12) + (QelSocketChannelCode(channelId) << 16) +
         (static_cast<uint32_t>(wsa - 10000) & 0xFFu);
}
