// The flash sequences of the I/O object against the simulated device's main
// flash chip on the test clock: reads, the erase and program round trip
// with their read-back checks, and how each fails on a faulty chip.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/config/register_map.h"
#include "tests/io/io_fixture.h"
#include "tests/io/trace_entries.h"
#include "tests/support/temp_root.h"
#include "tests/support/thrown_code.h"

namespace {

using Subsector = std::array<uint8_t, QEL_FLASH_SUBSECTOR_BYTES>;

Subsector Pattern(uint8_t seed) {
  Subsector bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(seed ^ (i * 7) ^ (i >> 8));
  return bytes;
}

std::vector<uint8_t> AsVector(const Subsector& bytes) { return {bytes.begin(), bytes.end()}; }

class IoFlashTest : public IoTest {
 protected:
  // An acquisition whose samples go nowhere, which every flash sequence
  // must stop first.
  void StartAcquisition() {
    config.Registers().RegisterSet(QEL_REG_TD_EN, 0);
    config.Registers().RegisterSet(QEL_REG_FD_EN, 0);
    io.CommandWrite(QEL_COMMAND_START_INPUT);
    clock.AdvanceMs(20);
    ASSERT_TRUE(Device().Acquiring());
  }
};

// Reads ask for whole pages from their first byte, whatever the low bits of
// the address, and stop a running acquisition first.
TEST_F(IoFlashTest, ReadsGiveTheFlashOfThePageOrSubsectorThatHoldsTheAddress) {
  const Subsector stored = Pattern(0x3C);
  Device().LoadFlash(kChip, kSubsector, stored);

  StartAcquisition();
  std::array<uint8_t, QEL_FLASH_PAGE_BYTES> page{};
  io.FlashReadPage(kSubsector + 0x2A7, page);
  EXPECT_FALSE(Device().Acquiring());
  EXPECT_EQ(std::vector<uint8_t>(page.begin(), page.end()), Flash(kSubsector + 0x200, QEL_FLASH_PAGE_BYTES));

  StartAcquisition();
  Subsector read{};
  io.FlashReadSubsector(kSubsector + 0xABC, read);
  EXPECT_FALSE(Device().Acquiring());
  EXPECT_EQ(read, stored);
  EXPECT_EQ(gTrace.Depth(), 0);
  ExpectCleanDecode();
}

// Erase then program: the device's flash then holds the data, read back
// through the I/O object as well; the subsectors around it are untouched.
TEST_F(IoFlashTest, EraseProgramAndReadBackRoundTrip) {
  const Subsector before = Pattern(0x11);
  const Subsector after = Pattern(0xA5);
  Device().LoadFlash(kChip, kSubsector - QEL_FLASH_SUBSECTOR_BYTES, before);
  Device().LoadFlash(kChip, kSubsector, before);
  Device().LoadFlash(kChip, kSubsector + QEL_FLASH_SUBSECTOR_BYTES, before);

  StartAcquisition();
  // The low 12 bits go to the device as given; it erases the whole
  // subsector that holds the address.
  io.FlashEraseSubsector(kSubsector + 0x345);
  EXPECT_FALSE(Device().Acquiring());
  EXPECT_EQ(Flash(kSubsector, QEL_FLASH_SUBSECTOR_BYTES), std::vector<uint8_t>(QEL_FLASH_SUBSECTOR_BYTES, 0xFF));

  io.FlashWriteSubsector(kSubsector + 0x345, after);
  EXPECT_EQ(Flash(kSubsector, QEL_FLASH_SUBSECTOR_BYTES), AsVector(after));
  Subsector read{};
  io.FlashReadSubsector(kSubsector, read);
  EXPECT_EQ(read, after);

  EXPECT_EQ(Flash(kSubsector - QEL_FLASH_SUBSECTOR_BYTES, QEL_FLASH_SUBSECTOR_BYTES), AsVector(before));
  EXPECT_EQ(Flash(kSubsector + QEL_FLASH_SUBSECTOR_BYTES, QEL_FLASH_SUBSECTOR_BYTES), AsVector(before));
  const QelSimStats stats = Device().Stats();
  EXPECT_EQ(stats.flashErases, 1u);
  EXPECT_EQ(stats.flashPrograms, QEL_FLASH_SUBSECTOR_BYTES / QEL_FLASH_PAGE_BYTES);
  EXPECT_EQ(stats.flashRefused, 0u);
  EXPECT_EQ(gTrace.Depth(), 0);
  ExpectCleanDecode();
}

}  // namespace
