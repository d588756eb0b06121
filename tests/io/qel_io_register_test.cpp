// Register reads and the pipeline drain of the I/O object against the
// simulated device on the test clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "common/config/register_map.h"
#include "tests/io/io_fixture.h"
#include "tests/io/trace_entries.h"
#include "tests/support/thrown_code.h"

namespace {

TEST_F(IoTest, ARegisterReadReturnsTheDevicesValue) {
  Device().PokeRegister(38, 0x89ABCDEF);
  io.RegisterWrite(72, 0x00010203);
  ASSERT_EQ(Device().Register(72), 0x00010203u);
  const std::pair<uint8_t, uint32_t> cases[] = {{38, 0x89ABCDEF}, {72, 0x00010203}};
  for (const auto& [reg, expected] : cases) {
    uint32_t value = 0;
    bool valid = false;
    io.RegisterRead(reg, &value, &valid);
    EXPECT_TRUE(valid) << int{reg};
    EXPECT_EQ(value, expected) << int{reg};
  }
  EXPECT_EQ(gTrace.Depth(), 0);
  ExpectCleanDecode();
}

// No reply within 1000 ms is no error: the value is just not valid; a read
// after the fault sees the device's value again.
TEST_F(IoTest, ARegisterReadWithoutReplyIsInvalidButNoError) {
  Device().PokeRegister(38, 0x1C1);
  const struct {
    const char* name;
    bool muteAll;
  } cases[] = {{"device muted", true}, {"register muted", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.muteAll) {
      Device().SetMuted(true);
    } else {
      Device().MuteRegister(38, true);
    }
    uint32_t value = 0;
    bool valid = true;
    const uint64_t start = clock.NowNs();
    EXPECT_EQ(ThrownCode([&] { io.RegisterRead(38, &value, &valid); }), 0u);
    EXPECT_FALSE(valid);
    EXPECT_GE(MsSince(start), QelIo::kRegisterReadMs);
    EXPECT_EQ(gTrace.Depth(), 0);

    Device().SetMuted(false);
    Device().MuteRegister(38, false);
    EXPECT_EQ(ThrownCode([&] { io.RegisterRead(38, &value, &valid); }), 0u) << TraceDump();
    EXPECT_TRUE(valid);
    EXPECT_EQ(value, 0x1C1u);
  }
  ExpectCleanDecode();
}

// Status packets are off at power-on: the drain turns them on itself,
// between two flush commands, and stops a running acquisition (its samples
// routed nowhere: no client reads here).
TEST_F(IoTest, FlushDrainsARunningDevice) {
  ASSERT_EQ(Device().Register(QEL_REG_STATUS_EN), 0u);
  config.Registers().RegisterSet(QEL_REG_TD_EN, 0);
  config.Registers().RegisterSet(QEL_REG_FD_EN, 0);
  io.CommandWrite(8);
  clock.AdvanceMs(50);
  ASSERT_TRUE(Device().Acquiring());
  const QelSimStats before = Device().Stats();
  const size_t writesBefore = Device().RegisterWriteLog().size();

  EXPECT_EQ(ThrownCode([&] { io.Flush(); }), 0u) << TraceDump();

  const QelSimStats after = Device().Stats();
  EXPECT_EQ(after.flushes - before.flushes, 2u);
  const auto writes = Device().RegisterWriteLog();
  EXPECT_EQ(std::vector(writes.begin() + static_cast<std::ptrdiff_t>(writesBefore), writes.end()),
            (std::vector<std::pair<uint8_t, uint32_t>>{{QEL_REG_STATUS_EN, 1}}));
  EXPECT_FALSE(Device().Acquiring());
  EXPECT_GT(after.statusPackets, before.statusPackets);
  EXPECT_EQ(gTrace.Depth(), 0);
  ExpectCleanDecode();
}

TEST_F(IoTest, FlushFailsAfterFiveSecondsWithoutAStatusPacket) {
  Device().SetStatusSuppressed(true);
  const uint64_t start = clock.NowNs();
  EXPECT_EQ(ThrownCode([&] { io.Flush(); }), QEL_ERR_IO_FLUSH_TIMEOUT);
  EXPECT_GE(MsSince(start), QelIo::kFlushLimitMs);
  EXPECT_EQ(TakeTraceEntries(), std::vector<uint32_t>{0x504});
}

}  // namespace
