// Bits of the 32-bit system status word. The service sets its bits and sends
// its whole word with every status reply and reply record; the client library
// keeps its own four bits (QEL_STATUS_LIBRARY_BITS) and takes the rest from
// the service. The bits (QEL_STATUS_...) are named in the library's public
// header, their one definition; bits not named there are never set.
#pragma once

#include <cstdint>

#include "api/include/QelApiErrors.h"

// The library's own bits, kept when a word from the service is merged.
inline constexpr uint32_t QEL_STATUS_LIBRARY_BITS =
    QEL_STATUS_SOCKETS_OK | QEL_STATUS_COMM_OK | QEL_STATUS_DLL_VALID | QEL_STATUS_DLL_ERROR;
inline constexpr uint32_t QEL_STATUS_MERGE_CLEAR_MASK = 0xEDF9FFFF;
static_assert(QEL_STATUS_MERGE_CLEAR_MASK == static_cast<uint32_t>(~QEL_STATUS_LIBRARY_BITS));

// Device status block (16 words of 16 bits).
inline constexpr int QEL_DEVICE_STATUS_WORDS = 16;
inline constexpr uint16_t QEL_DEVSTAT0_ACQUIRING = 0x1;      // word 0: device acquiring
inline constexpr uint16_t QEL_DEVSTAT0_FIFO_OVERFLOW = 0x2;  // word 0: device FIFO overflow
inline constexpr uint16_t QEL_DEVSTAT0_NOT_SENT = 0x8000;    // word 0: block not yet sent to the client
