/*
 * Serialises packets low byte first and splits a reply byte's description over two words.
 */
#include "sim/sim_packets.h"

namespace {

void AppendWord(std::vector<uint8_t>& out, uint16_t word) {
  out.push_back(static_cast<uint8_t>(word & 0xFF));
  out.push_back(static_cast<uint8_t>(word >> 8));
}

}  // namespace

void QelSimAppendPacket(std::vector<uint8_t>& out, uint16_t code, const uint16_t* words, size_t count) {
  AppendWord(out, code);
  AppendWord(out, static_cast<uint16_t>(count & QEL_SIM_PACKET_MAX_WORDS));
  for (size_t i = 0; i < count; ++i) AppendWord(out, words[i]);
}

void QelSimAppendReplyPair(std::vector<uint16_t>& words, uint8_t operation, uint8_t index, uint8_t place,
                           uint8_t byte) {
  // Operation 0x25, index 3, place 1 and byte 0xAB give the words 0x0803 and 0x95AB.
  words.push_back(static_cast<uint16_t>(((operation >> 4) & 0xF) << 10 | index));
  words.push_back(static_cast<uint16_t>(0x8000 | (operation & 0xF) << 10 | (place & 0x3) << 8 | byte));
}
