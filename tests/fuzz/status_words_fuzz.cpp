// Status traffic of the service link: the 4-byte status words a client
// writes on channel 4096 and the 36-byte status replies (system status word,
// then the 16 words of the device status block) it reads back.
// Reader: common/channel/status_exchange.cpp
//
// The input is a run of replies as they arrive, each also read as the nine
// status words it holds. A word decodes as its little-endian value; a reply
// decodes and encodes back to the same bytes; the service's device flags
// replace exactly the acquiring and overflow bits; the client's merge keeps
// its own bits, takes every other bit from the service and sets
// QEL_STATUS_COMM_OK.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/channel/status_exchange.h"
#include "common/runtime/status_bits.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

uint32_t LittleEndian(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The client's own word, carried from one reply to the next as the
  // connection monitor keeps it.
  uint32_t own = QEL_STATUS_SOCKETS_OK | QEL_STATUS_DLL_VALID | QEL_STATUS_NEW;
  for (size_t at = 0; at + QEL_STATUS_WORD_BYTES <= size; at += QEL_STATUS_WORD_BYTES) {
    const uint32_t word = QelDecodeStatusWord(data + at);
    FUZZ_CHECK(word == LittleEndian(data + at), "status word 0x%08X", word);
  }
  for (size_t at = 0; at + QEL_STATUS_REPLY_BYTES <= size; at += QEL_STATUS_REPLY_BYTES) {
    const uint8_t* reply = data + at;
    const uint32_t word = QelDecodeStatusWord(reply);
    // A block one word larger on each side, so that a write beyond the
    // 16 words shows.
    uint16_t guarded[QEL_DEVICE_STATUS_WORDS + 2];
    std::memset(guarded, 0xA5, sizeof guarded);
    uint16_t* block = guarded + 1;
    QelDecodeDeviceBlock(reply + QEL_STATUS_WORD_BYTES, block);
    FUZZ_CHECK(guarded[0] == 0xA5A5 && guarded[QEL_DEVICE_STATUS_WORDS + 1] == 0xA5A5, "block overrun");
    for (int i = 0; i < QEL_DEVICE_STATUS_WORDS; ++i) {
      const uint8_t* p = reply + QEL_STATUS_WORD_BYTES + 2 * i;
      FUZZ_CHECK(block[i] == (p[0] | p[1] << 8), "device word %d", i);
    }
    uint8_t encoded[QEL_STATUS_REPLY_BYTES + 1];
    encoded[QEL_STATUS_REPLY_BYTES] = 0x5A;
    QelEncodeStatusReply(word, block, encoded);
    FUZZ_CHECK(std::memcmp(encoded, reply, QEL_STATUS_REPLY_BYTES) == 0, "reply does not encode back");
    FUZZ_CHECK(encoded[QEL_STATUS_REPLY_BYTES] == 0x5A, "reply overrun");

    const uint32_t flagged = QelStatusWithDeviceFlags(word, block[0]);
    const uint32_t flags = QEL_STATUS_IO | QEL_STATUS_QEL_OVERFLOW;
    FUZZ_CHECK((flagged & ~flags) == (word & ~flags), "device flags changed other bits");
    FUZZ_CHECK(((flagged & QEL_STATUS_IO) != 0) == ((block[0] & QEL_DEVSTAT0_ACQUIRING) != 0), "acquiring bit");
    FUZZ_CHECK(((flagged & QEL_STATUS_QEL_OVERFLOW) != 0) == ((block[0] & QEL_DEVSTAT0_FIFO_OVERFLOW) != 0),
               "overflow bit");

    const uint32_t merged = QelMergeServiceStatus(own, word);
    FUZZ_CHECK((merged & ~QEL_STATUS_LIBRARY_BITS) == (word & ~QEL_STATUS_LIBRARY_BITS),
               "a service bit not taken: own 0x%08X, received 0x%08X, merged 0x%08X", own, word, merged);
    FUZZ_CHECK((merged & own & QEL_STATUS_LIBRARY_BITS) == (own & QEL_STATUS_LIBRARY_BITS),
               "an own bit lost: own 0x%08X, merged 0x%08X", own, merged);
    FUZZ_CHECK((merged & QEL_STATUS_COMM_OK) != 0, "QEL_STATUS_COMM_OK not set");
    own = merged;
  }
  return 0;
}
