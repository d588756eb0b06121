#include "tests/sim/sim_host.h"

#include <gtest/gtest.h>

std::vector<uint8_t> SimUnit(uint8_t address, uint8_t value) {
  return {static_cast<uint8_t>(0x70 | address >> 4), static_cast<uint8_t>(0xE0 | (address & 0xF)),
          static_cast<uint8_t>(0x80 | value >> 4), static_cast<uint8_t>(0x80 | (value & 0xF))};
}

std::vector<uint8_t> SimUnits(std::initializer_list<std::pair<uint32_t, uint32_t>> units) {
  std::vector<uint8_t> out;
  for (const auto& [a, v] : units) SimAppend(out, SimUnit(static_cast<uint8_t>(a), static_cast<uint8_t>(v)));
  return out;
}

void SimAppend(std::vector<uint8_t>& out, const std::vector<uint8_t>& more) {
  out.insert(out.end(), more.begin(), more.end());
}

namespace {

void AppendAddress(std::vector<uint8_t>& out, uint32_t b) {
  SimAppend(out, SimUnits({{0x1B, b >> 24}, {0x1A, (b >> 16) & 0xFF}, {0x19, (b >> 8) & 0xFF}, {0x18, b & 0xFF}}));
}

}  // namespace

std::vector<uint8_t> SimRegisterReadRequest(uint8_t reg) {
  return SimUnits({{0x10, 4}, {0x18, reg}, {0x1C, 0x21}, {0x1C, 0x21}, {0x1D, 0x21}, {0x1E, 0x21}, {0x1F, 0x21}, {0x10, 5}});
}

std::vector<uint8_t> SimRegisterWriteRequest(uint8_t reg, uint32_t v) {
  return SimUnits({{0x10, 4},
                   {0x17, v >> 24},
                   {0x16, (v >> 16) & 0xFF},
                   {0x15, (v >> 8) & 0xFF},
                   {0x14, v & 0xFF},
                   {0x18, reg},
                   {0x1C, 0x22},
                   {0x10, 5}});
}

std::vector<uint8_t> SimEraseRequest(uint32_t address, bool writeEnable) {
  std::vector<uint8_t> out = SimUnit(0x10, 4);
  if (writeEnable) SimAppend(out, SimUnit(0x1C, 0x31));
  AppendAddress(out, address);
  SimAppend(out, SimUnits({{0x1C, 0x35}, {0x10, 5}}));
  return out;
}

std::vector<uint8_t> SimProgramRequest(uint32_t address, const std::vector<uint8_t>& page, bool writeEnable) {
  std::vector<uint8_t> out = SimUnits({{0x10, 4}, {0x1C, 0x3C}});
  for (uint8_t b : page) SimAppend(out, SimUnits({{0x14, b}, {0x1C, 0x3D}}));
  if (writeEnable) SimAppend(out, SimUnit(0x1C, 0x31));
  SimAppend(out, SimUnits({{0x1B, address >> 24},
                           {0x1A, (address >> 16) & 0xFF},
                           {0x19, (address >> 8) & 0xFF},
                           {0x18, 0},
                           {0x14, 0xFF},
                           {0x1C, 0x3E},
                           {0x10, 5}}));
  return out;
}

std::vector<uint8_t> SimPageReadRequest(uint32_t address) {
  const uint32_t page = address & ~0xFFu;
  std::vector<uint8_t> out = SimUnit(0x10, 4);
  for (uint32_t b = page; b < page + 256; ++b) {
    AppendAddress(out, b);
    SimAppend(out, SimUnit(0x1C, 0x38));
  }
  SimAppend(out, SimUnit(0x10, 5));
  return out;
}

std::vector<uint8_t> SimFlashRequest(uint8_t operation) { return SimUnits({{0x10, 4}, {0x1C, operation}, {0x10, 5}}); }

std::vector<SimPacket> SimParsePackets(const std::vector<uint8_t>& bytes) {
  std::vector<SimPacket> packets;
  size_t at = 0;
  auto word = [&](size_t i) { return static_cast<uint16_t>(bytes[i] | bytes[i + 1] << 8); };
  while (at < bytes.size()) {
    if (bytes.size() - at < 4) {
      ADD_FAILURE() << "cut packet header at " << at;
      break;
    }
    SimPacket p{word(at), {}};
    const size_t count = word(at + 2) & 0x7FF;
    at += 4;
    if (bytes.size() - at < 2 * count) {
      ADD_FAILURE() << "cut packet payload at " << at;
      break;
    }
    for (size_t i = 0; i < count; ++i) p.words.push_back(word(at + 2 * i));
    at += 2 * count;
    packets.push_back(std::move(p));
  }
  return packets;
}

std::vector<SimReply> SimReplies(const std::vector<SimPacket>& packets) {
  std::vector<SimReply> replies;
  uint16_t prefix = 0xFFFF;
  for (const SimPacket& p : packets) {
    if (p.code != 0x5AA5) continue;
    for (uint16_t w : p.words) {
      if (!(w & 0x8000)) {
        prefix = w;
        continue;
      }
      replies.push_back({static_cast<uint8_t>(((prefix >> 10) & 0xF) << 4 | ((w >> 10) & 0xF)),
                         static_cast<uint8_t>(prefix & 0xFF), static_cast<uint8_t>((w >> 8) & 0x3),
                         static_cast<uint8_t>(w & 0xFF)});
    }
  }
  return replies;
}

std::map<uint8_t, uint32_t> SimRegisterValues(const std::vector<SimReply>& replies) {
  std::map<uint8_t, uint32_t> values;
  std::map<uint8_t, uint32_t> partial;
  for (const SimReply& r : replies) {
    if (r.operation != 0x21) continue;
    uint32_t& v = partial[r.index];
    if (r.place == 0) v = 0;
    v |= uint32_t{r.byte} << (8 * r.place);
    if (r.place == 3) values[r.index] = v;
  }
  return values;
}
