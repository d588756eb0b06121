/*
 * Converts status words and device blocks to and from their wire bytes by plain memory copies, and
 * folds flag bits between the device block, the service's status and the client's.
 */
#include "common/channel/status_exchange.h"

#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "status words travel as the host's little-endian words");

void QelEncodeStatusReply(uint32_t word, const uint16_t block[QEL_DEVICE_STATUS_WORDS],
                          uint8_t out[QEL_STATUS_REPLY_BYTES]) {
  std::memcpy(out, &word, QEL_STATUS_WORD_BYTES);
  std::memcpy(out + QEL_STATUS_WORD_BYTES, block, QEL_DEVICE_BLOCK_BYTES);
}

uint32_t QelDecodeStatusWord(const uint8_t in[QEL_STATUS_WORD_BYTES]) {
  uint32_t word;
  // Copying instead of casting the pointer keeps the read valid at any byte alignment.
  std::memcpy(&word, in, QEL_STATUS_WORD_BYTES);
  return word;
}

void QelDecodeDeviceBlock(const uint8_t in[QEL_DEVICE_BLOCK_BYTES], uint16_t block[QEL_DEVICE_STATUS_WORDS]) {
  std::memcpy(block, in, QEL_DEVICE_BLOCK_BYTES);
}

uint32_t QelStatusWithDeviceFlags(uint32_t word, uint16_t deviceWord0) {
  word &= ~(QEL_STATUS_IO | QEL_STATUS_QEL_OVERFLOW);
  if (deviceWord0 & QEL_DEVSTAT0_ACQUIRING) word |= QEL_STATUS_IO;
  if (deviceWord0 & QEL_DEVSTAT0_FIFO_OVERFLOW) word |= QEL_STATUS_QEL_OVERFLOW;
  return word;
}

uint32_t QelMergeServiceStatus(uint32_t own, uint32_t received) {
  // A bit set in own but outside the clear mask stays set whatever arrives, because the received
  // word is ORed in.
  return (own & ~QEL_STATUS_MERGE_CLEAR_MASK) | received | QEL_STATUS_COMM_OK;
}
