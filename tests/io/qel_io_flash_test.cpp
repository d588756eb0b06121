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

// A chip busy for longer than one attempt: the wait asks again and ends
// once the chip is idle.
TEST_F(IoFlashTest, FlashWaitOutlastsABusySpellOfSeveralAttempts) {
  Device().SetFlashStuckBusy(kChip, true);
  const uint64_t start = clock.NowNs();
  clock.AtTime(start + 3500 * 1000000ull, [this] { Device().SetFlashStuckBusy(kChip, false); });
  EXPECT_EQ(ThrownCode([&] { io.FlashWait(); }), 0u) << TraceDump();
  EXPECT_GE(MsSince(start), 3500u);
  EXPECT_LT(MsSince(start), QelIo::kFlashWaitAttempts * QelIo::kFlashStatusMs);
  EXPECT_EQ(gTrace.Depth(), 0);
  ExpectCleanDecode();
}

// Each fault fails its sequence with its code and leaves the failing
// operations on the trace: a chip stuck busy after ten waits of a second
// each (on the test clock), a write-protected chip on the read-back check,
// a mute device on the page read.
TEST_F(IoFlashTest, FaultsFailTheSequenceWithTheirCodeOnTheTrace) {
  const Subsector data = Pattern(0x5A);
  const struct {
    const char* name;
    std::function<void(bool)> fault;
    std::function<void()> run;
    QelErrorCode code;
    std::vector<uint32_t> trace;
    uint64_t minMs;
  } cases[] = {
      {"erase, stuck busy", [&](bool on) { Device().SetFlashStuckBusy(kChip, on); },
       [&] { io.FlashEraseSubsector(kSubsector); }, QEL_ERR_FLASH_BUSY, {0x500, 0x502},
       QelIo::kFlashWaitAttempts * QelIo::kFlashStatusMs},
      {"program, stuck busy", [&](bool on) { Device().SetFlashStuckBusy(kChip, on); },
       [&] { io.FlashWriteSubsector(kSubsector, data); }, QEL_ERR_FLASH_BUSY, {0x503, 0x502},
       QelIo::kFlashWaitAttempts * QelIo::kFlashStatusMs},
      {"erase, write-protected", [&](bool on) { Device().SetFlashWriteProtect(kChip, on); },
       [&] { io.FlashEraseSubsector(kSubsector); }, QEL_ERR_FLASH_ERASE_FAILED, {0x500}, 0},
      {"program, write-protected", [&](bool on) { Device().SetFlashWriteProtect(kChip, on); },
       [&] { io.FlashWriteSubsector(kSubsector, data); }, QEL_ERR_FLASH_WRITE_MISMATCH, {0x503}, 0},
      {"page read, muted", [&](bool on) { Device().SetMuted(on); },
       [&] {
         std::array<uint8_t, QEL_FLASH_PAGE_BYTES> page{};
         io.FlashReadPage(kSubsector, page);
       },
       QEL_ERR_IO_FLASH_READ, {0x501}, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Neither erased nor the data: every fault must show in the check.
    Device().LoadFlash(kChip, kSubsector, Pattern(0x0F));
    c.fault(true);
    const uint64_t start = clock.NowNs();
    EXPECT_EQ(ThrownCode(c.run), c.code);
    EXPECT_GE(MsSince(start), c.minMs);
    EXPECT_EQ(TakeTraceEntries(), c.trace);
    c.fault(false);
    // The chip's own data is as it was.
    EXPECT_EQ(Flash(kSubsector, QEL_FLASH_SUBSECTOR_BYTES), AsVector(Pattern(0x0F)));
  }
  EXPECT_EQ(CountOccurrences(Log(), "FlashReadPage. requested, read =  256 (0x00000100), 0 (0x00000000)"), 1u);
}

}  // namespace
