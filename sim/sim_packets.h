// The packets a device sends to the host: a 16-bit code, a 16-bit length in
// words (bits 0-10) and the payload words, all little-endian; and the reply
// words that answer register reads and flash requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr uint16_t QEL_SIM_PACKET_REPLY = 0x5AA5;
inline constexpr uint16_t QEL_SIM_PACKET_SAMPLES = 0x5AA6;
inline constexpr uint16_t QEL_SIM_PACKET_STATUS = 0x5AA7;
inline constexpr size_t QEL_SIM_PACKET_MAX_WORDS = 2047;

// Appends one packet of `count` (at most QEL_SIM_PACKET_MAX_WORDS) words.
void QelSimAppendPacket(std::vector<uint8_t>& out, uint16_t code, const uint16_t* words, size_t count);

// Appends the reply pair of an operation: a prefix word (bit 15 clear) with
// the operation's high nibble in bits 10-13 and the index in bits 0-7, then a
// data word (bit 15 set) with the operation's low nibble in bits 10-13, the
// byte's place in bits 8-9 and the byte in bits 0-7.
void QelSimAppendReplyPair(std::vector<uint16_t>& words, uint8_t operation, uint8_t index, uint8_t place,
                           uint8_t byte);
