// The status exchange of the service link: 4-byte status words from the
// client on channel 4096 (PING, START, STOP) and the 36-byte status reply on
// channel 4097 (the 32-bit system status word, then the 16 little-endian
// 16-bit words of the device status block), the service's watchdog times,
// and how each side folds the words into its own.
#pragma once

#include <cstdint>

#include "common/runtime/qel_error_codes.h"
#include "common/runtime/status_bits.h"

inline constexpr uint32_t QEL_STATUS_WORD_BYTES = 4;
inline constexpr uint32_t QEL_DEVICE_BLOCK_BYTES = 2 * QEL_DEVICE_STATUS_WORDS;  // 32
inline constexpr uint32_t QEL_STATUS_REPLY_BYTES = QEL_STATUS_WORD_BYTES + QEL_DEVICE_BLOCK_BYTES;

// Service: the status thread reads one word every 16 ms. Its watchdog runs
// out 2000 ms after the last status word or request while a client is
// connected and 5000 ms otherwise (also the first deadline after START).
inline constexpr uint32_t QEL_STATUS_POLL_MS = 16;
inline constexpr uint32_t QEL_WATCHDOG_CONNECTED_MS = 2000;
inline constexpr uint32_t QEL_WATCHDOG_IDLE_MS = 5000;
// Client: it polls whenever a second has passed without fresh status.
inline constexpr uint32_t QEL_STATUS_REFRESH_MS = 1000;

// Service status thread (internal: each drops the client).
inline constexpr QelErrorCode QEL_ERR_WATCHDOG_EXPIRED = 0x23202501;
inline constexpr QelErrorCode QEL_ERR_CLIENT_STOP = 0x232A0302;
inline constexpr QelErrorCode QEL_ERR_UNKNOWN_STATUS_WORD = 0x23201003;
// Client status exchange.
inline constexpr QelErrorCode QEL_ERR_STATUS_NOT_WRITTEN = 0x23230405;  // status word not written whole
inline constexpr QelErrorCode QEL_ERR_STATUS_WORD_SIZE = 0x23200302;    // reply word not 4 bytes
inline constexpr QelErrorCode QEL_ERR_STATUS_BLOCK_SIZE = 0x23240404;   // device block not 32 bytes
inline constexpr QelErrorCode QEL_ERR_SERVICE_RECOVERING = 0x23202440;  // the reply carried QEL_STATUS_SVC_ERROR

// The 36 bytes of a status reply and back.
void QelEncodeStatusReply(uint32_t word, const uint16_t block[QEL_DEVICE_STATUS_WORDS],
                          uint8_t out[QEL_STATUS_REPLY_BYTES]);
uint32_t QelDecodeStatusWord(const uint8_t in[QEL_STATUS_WORD_BYTES]);
void QelDecodeDeviceBlock(const uint8_t in[QEL_DEVICE_BLOCK_BYTES], uint16_t block[QEL_DEVICE_STATUS_WORDS]);

// Service, before a status reply: device word 0's acquiring flag (0x1)
// becomes QEL_STATUS_IO and its FIFO-overflow flag (0x2)
// QEL_STATUS_QEL_OVERFLOW, each set or cleared.
uint32_t QelStatusWithDeviceFlags(uint32_t word, uint16_t deviceWord0);

// Client, on a received system status word (status reply or reply record):
// its own bits (QEL_STATUS_LIBRARY_BITS) are kept, every other bit is the
// received one, and QEL_STATUS_COMM_OK is set; QEL_STATUS_NEW so ends clear.
uint32_t QelMergeServiceStatus(uint32_t own, uint32_t received);
