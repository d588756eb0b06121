// Byte flips over the configuration area: a damaged flash yields a code or
// a load, never a fault (this test runs under the address sanitizer too).
#include <gtest/gtest.h>

#include <random>

#include "service/flash/flash_config.h"
#include "tests/flash/sim_flash_port.h"
#include "tests/support/thrown_code.h"

namespace {

constexpr uint32_t kMics = 40;

// Flips 1 to 4 bytes of the blocks in [first, first + bytes), loads, and
// puts the bytes back; returns how many loads failed with a code.
int FlipAndLoad(QelSimFlashImageKind kind, uint32_t first, uint32_t bytes, uint32_t seed, int rounds) {
  SimFlashPort port(kind);
  std::mt19937 random(seed);
  std::uniform_int_distribution<uint32_t> where(0, bytes - 1);
  std::uniform_int_distribution<int> count(1, 4);
  std::uniform_int_distribution<int> mask(1, 255);
  int failed = 0;
  for (int round = 0; round < rounds; ++round) {
    uint32_t at[4];
    uint8_t was[4];
    const int n = count(random);
    for (int i = 0; i < n; ++i) {
      at[i] = first + where(random);
      was[i] = *port.At(at[i]);
      *port.At(at[i]) ^= static_cast<uint8_t>(mask(random));
    }
    QelConfig config;
    SizeMicrophoneTables(config, kMics);
    port.Attach(&config);
    QelFlashConfig store(port, config);
    const QelErrorCode code = ThrownCode([&] { store.LoadConfig(); });
    if (code != 0) {
      EXPECT_TRUE(IsQelError(code)) << std::hex << code;
      ++failed;
    }
    for (int i = n - 1; i >= 0; --i) *port.At(at[i]) = was[i];
  }
  return failed;
}

TEST(FlashFlips, V2BlocksGiveCodesOnly) {
  // The seven blocks from "CAMERA INFO" (0xFF9000) to "HEADER".
  const int failed = FlipAndLoad(QelSimFlashImageKind::Default, 0xFF9000, 0x7000, 20261216, 1500);
  EXPECT_GT(failed, 0);
}

TEST(FlashFlips, V2HeadersAndTablesGiveCodesOnly) {
  // Block headers and pointer tables are where a flip changes the walk.
  int failed = 0;
  for (uint32_t block = 0xFF9000; block <= 0xFFF000; block += 0x1000)
    failed += FlipAndLoad(QelSimFlashImageKind::Default, block, 0x300, block, 150);
  EXPECT_GT(failed, 0);
}

TEST(FlashFlips, V1PagesGiveCodesOnly) {
  const int failed = FlipAndLoad(QelSimFlashImageKind::V1, 0xFFF000, 0xB00, 7, 1500);
  EXPECT_GT(failed, 0);
}

}  // namespace
