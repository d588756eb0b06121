/*
 * Feeds raw bytes to the simulator's unit decoder and checks which units its callback receives and
 * how many errors it counts. One test runs a table of byte streams, with a fresh decoder for each,
 * and the other drops a half-read unit by hand between two feeds.
 */
#include <gtest/gtest.h>

#include <vector>

#include "sim/sim_unit_decoder.h"

namespace {

TEST(SimUnitDecoder, CutsUnitsAndResynchronisesAtTheNextUnitStart) {
  using Bytes = std::vector<uint8_t>;
  struct Unit {
    uint8_t address;
    uint8_t value;
    bool operator==(const Unit&) const = default;
  };
  // Each byte of a unit carries four bits in its low nibble: 0x71 0xEC 0x82 0x81 holds 1, C, 2, 1,
  // which is address 0x1C and value 0x21.
  const struct {
    const char* name;
    std::vector<Bytes> feeds;
    std::vector<Unit> units;
    uint64_t errors;
  } cases[] = {
      {"one unit", {{0x71, 0xE0, 0x80, 0x88}}, {{0x10, 0x08}}, 0},
      {"unit split across writes", {{0x71, 0xEC}, {0x82}, {0x81}}, {{0x1C, 0x21}}, 0},
      {"eight address bits", {{0x7A, 0xE5, 0x8F, 0x80}}, {{0xA5, 0xF0}}, 0},
      {"junk before a unit counts once", {{0x00, 0xFF, 0x12, 0x9E, 0x71, 0xE0, 0x80, 0x84}}, {{0x10, 0x04}}, 1},
      {"unit cut at its third byte", {{0x71, 0xE0, 0x71, 0xE0, 0x80, 0x85}}, {{0x10, 0x05}}, 1},
      {"unit cut at its last byte", {{0x71, 0xE4, 0x80, 0x71, 0xE0, 0x80, 0x85}}, {{0x10, 0x05}}, 1},
      {"break inside the first unit", {{0x71, 0x80, 0x71, 0xE4, 0x81, 0x82, 0x71, 0xE8, 0x80, 0x81}}, {{0x14, 0x12}, {0x18, 0x01}}, 1},
      {"break after a whole unit", {{0x71, 0xE4, 0x81, 0x82, 0xE0, 0x71, 0xE8, 0x80, 0x81}}, {{0x14, 0x12}, {0x18, 0x01}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QelSimUnitDecoder decoder;
    std::vector<Unit> units;
    for (const Bytes& feed : c.feeds)
      decoder.Feed(feed.data(), feed.size(), [&](QelSimUnit u) { units.push_back({u.address, u.value}); });
    EXPECT_EQ(units, c.units);
    EXPECT_EQ(decoder.Errors(), c.errors);
  }
}

TEST(SimUnitDecoder, ResynchroniseDropsAPartialUnit) {
  QelSimUnitDecoder decoder;
  int units = 0;
  const uint8_t head[] = {0x71, 0xE0};
  const uint8_t tail[] = {0x80, 0x84, 0x71, 0xE0, 0x80, 0x85};
  decoder.Feed(head, sizeof head, [&](QelSimUnit) { ++units; });
  // Without this call 0x80 0x84 would complete the unit begun in head and two units would arrive;
  // now they are stray bytes, and the whole sequence counts one error.
  decoder.Resynchronise();
  decoder.Feed(tail, sizeof tail, [&](QelSimUnit) { ++units; });
  EXPECT_EQ(units, 1);
  EXPECT_EQ(decoder.Errors(), 1u);
}

}  // namespace
