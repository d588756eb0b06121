// Writing a reply payload: the bytes go out in pieces of at most 32768
// bytes, each offered to the channel as it comes, what the channel takes is
// subtracted and the rest offered again. Bytes still remaining once 1000 ms
// have passed end the reply with 0x23200303 after the Error entry "Timeout
// while writing message data. Remaining bytes to write = "; a payload written
// whole is a success however long its last piece took.
#pragma once

#include <cstdint>
#include <functional>

// Offers one piece (at most 32768 bytes) and answers how many bytes the
// channel took.
using QelPieceWrite = std::function<uint32_t(const uint8_t* piece, uint32_t length)>;

void QelWriteReplyPayload(const QelPieceWrite& write, const uint8_t* data, uint32_t length);
