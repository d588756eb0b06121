// The command encoder against the simulated device on a virtual clock: what
// its operations do there, and how sends fail on a stalled USB link.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "service/device/ft_interface.h"
#include "service/device/qel_writer.h"
#include "service/host/call_trace.h"
#include "tests/io/trace_entries.h"
#include "tests/sim/sim_bus_test.h"
#include "tests/sim/sim_host.h"
#include "tests/support/thrown_code.h"

namespace {

constexpr uint64_t kMs = 1000000;
// The general-purpose subsector of the default flash image.
constexpr uint32_t kSubsector = 0xFE0000;

class WriterSimTest : public SimBusTest {
 protected:
  WriterSimTest() { TraceClear(); }

  FT_HANDLE AddPoweredDevice() {
    bus.AddDevice(QelSimDeviceConfig{});
    return OpenPowered();
  }
  // What normal traffic leaves at the device: every byte decoded in place
  // and every transaction closed.
  void ExpectCleanDecode() {
    const QelSimStats stats = Device().Stats();
    EXPECT_EQ(stats.decodeErrors, 0u);
    EXPECT_EQ(stats.transactionErrors, 0u);
  }
  std::vector<SimReply> Replies() { return SimReplies(SimParsePackets(Drain(h))); }
  uint64_t UnitsDecoded() { return Device().Stats().unitsDecoded; }

  FT_HANDLE h = AddPoweredDevice();
  FtInterface ft;
  QelWriter writer{h, ft};
};

TEST_F(WriterSimTest, RegistersAndCommandsReachTheDevice) {
  writer.RegisterWrite(72, 2);
  writer.RegisterWrite(38, 0x000001C1);
  EXPECT_EQ(Device().Register(72), 2u);
  EXPECT_EQ(Device().Register(38), 0x1C1u);

  // One reply for the request, though it names the read operation twice.
  writer.RegisterReadRequest(38);
  const std::vector<SimReply> replies = Replies();
  EXPECT_EQ(replies.size(), 4u);
  EXPECT_EQ(SimRegisterValues(replies), (std::map<uint8_t, uint32_t>{{38, 0x1C1}}));

  writer.CommandWrite(8);
  EXPECT_TRUE(Device().Acquiring());
  writer.CommandWrite(9);
  EXPECT_FALSE(Device().Acquiring());
  EXPECT_EQ(Device().Stats().starts, 1u);
  EXPECT_EQ(Device().Stats().stops, 1u);
  ExpectCleanDecode();
}

TEST_F(WriterSimTest, EraseProgramAndPageReadMatchTheFlash) {
  Device().LoadFlash(200, kSubsector, std::vector<uint8_t>(QEL_FLASH_SUBSECTOR_BYTES, 0x5A));
  writer.FlashEraseSubsector(kSubsector + 0x123);
  // The flash wait is answered once the erase is over.
  writer.FlashWait();
  EXPECT_TRUE(Replies().empty());
  clock.AdvanceMs(Device().Config().eraseMs);
  EXPECT_EQ(Replies(), (std::vector<SimReply>{{0x34, 0, 0, 0x00}}));
  EXPECT_EQ(Device().FlashBytes(200, kSubsector, QEL_FLASH_SUBSECTOR_BYTES),
            std::vector<uint8_t>(QEL_FLASH_SUBSECTOR_BYTES, 0xFF));

  std::array<uint8_t, QEL_FLASH_PAGE_BYTES> page{};
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(0xC3 ^ i);
  const std::vector<uint8_t> pageBytes(page.begin(), page.end());
  writer.FlashWritePage(kSubsector + 0x137, page);
  clock.AdvanceMs(1);
  EXPECT_EQ(Device().FlashBytes(200, kSubsector + 0x100, QEL_FLASH_PAGE_BYTES), pageBytes);
  EXPECT_EQ(Device().FlashBytes(200, kSubsector, QEL_FLASH_PAGE_BYTES), std::vector<uint8_t>(256, 0xFF));

  // A read of an address inside the page answers the whole page in order.
  writer.FlashRequestPage(kSubsector + 0x1A7);
  const std::vector<SimReply> replies = Replies();
  ASSERT_EQ(replies.size(), QEL_FLASH_PAGE_BYTES);
  for (size_t i = 0; i < replies.size(); ++i) {
    EXPECT_EQ(replies[i], (SimReply{0x38, static_cast<uint8_t>(i), 0, page[i]})) << i;
  }
  ExpectCleanDecode();
}

// A stalled link fails each sending operation after 1000 ms; the trace then
// names the operation and the send.
TEST_F(WriterSimTest, StalledSendsTimeOutWithTheOperationOnTheTrace) {
  const std::array<uint8_t, QEL_FLASH_PAGE_BYTES> page{};
  const struct {
    const char* name;
    std::function<void()> run;
    uint32_t trace;
  } cases[] = {
      {"command", [&] { writer.CommandWrite(8); }, 0x701},
      {"page read", [&] { writer.FlashRequestPage(kSubsector); }, 0x704},
      {"erase", [&] { writer.FlashEraseSubsector(kSubsector); }, 0x706},
      {"flash wait", [&] { writer.FlashWait(); }, 0x707},
      {"page program", [&] { writer.FlashWritePage(kSubsector, page); }, 0x70A},
      {"register read", [&] { writer.RegisterReadRequest(2); }, 0x70D},
      {"register write", [&] { writer.RegisterWrite(72, 1); }, 0x70E},
  };
  Device().SetWriteStall(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t start = clock.NowNs();
    EXPECT_EQ(ThrownCode(c.run), QEL_ERR_WRITE_TIMEOUT);
    EXPECT_GE(clock.NowNs() - start, QelWriter::kDeadlineMs * kMs);
    EXPECT_EQ(TakeTraceEntries(), (std::vector<uint32_t>{c.trace, 0x710}));
    writer.Flush();
  }
  EXPECT_EQ(UnitsDecoded(), 0u);
}

// A send that fails loses only the piece in hand: the rest stays queued,
// on unit boundaries, for the next send.
TEST_F(WriterSimTest, AFailedSendKeepsWhatItHadNotTaken) {
  Device().SetWriteStall(true);
  EXPECT_EQ(ThrownCode([&] { writer.FlashRequestPage(kSubsector); }), QEL_ERR_WRITE_TIMEOUT);
  Device().SetWriteStall(false);
  writer.WriteImmediate();
  // 1282 units less the 256 of the first piece.
  EXPECT_EQ(UnitsDecoded(), 1282u - QelWriter::kChunkBytes / 4);
  EXPECT_EQ(Device().Stats().decodeErrors, 0u);
}

// While the queue is full, each try for room sends the queue; the unit is
// refused once 1000 ms have passed, even when the send that made room
// ended after that.
TEST_F(WriterSimTest, AUnitWaitsForRoomOnlyUntilItsDeadline) {
  constexpr uint64_t kNever = 0;
  const struct {
    const char* name;
    uint64_t linkBackAfterMs;
    QelErrorCode code;
    std::vector<uint32_t> trace;
  } cases[] = {
      {"room in time", 500, 0, {}},
      {"room after the deadline", 1000, QEL_ERR_UNABLE_TO_WRITE, {0x702, 0x70F}},
      {"no room", kNever, QEL_ERR_WRITE_TIMEOUT, {0x702, 0x70F, 0x710}},
  };
  constexpr uint64_t kUnits = QelWriter::kQueueBytes / 4;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TraceClear();
    for (uint64_t i = 0; i < kUnits; ++i) writer.ConfigByteWrite(0x14, static_cast<uint8_t>(i));
    const uint64_t before = UnitsDecoded();
    Device().SetWriteStall(true);
    if (c.linkBackAfterMs != kNever)
      clock.AtTime(clock.NowNs() + c.linkBackAfterMs * kMs, [this] { Device().SetWriteStall(false); });

    EXPECT_EQ(ThrownCode([&] { writer.ConfigByteWrite(0x15, 0xAB); }), c.code);
    EXPECT_EQ(TakeTraceEntries(), c.trace);
    Device().SetWriteStall(false);
    if (c.code == QEL_ERR_WRITE_TIMEOUT) {
      writer.Flush();
      continue;
    }
    // The full queue went out; the waiting unit is queued only when it was
    // in time.
    EXPECT_EQ(UnitsDecoded() - before, kUnits);
    const QelErrorCode next = ThrownCode([&] { writer.WriteImmediate(); });
    EXPECT_EQ(next, c.code == 0 ? 0 : QEL_ERR_WRITER_QUEUE_EMPTY);
    EXPECT_EQ(UnitsDecoded() - before, c.code == 0 ? kUnits + 1 : kUnits);
  }
  EXPECT_EQ(Device().Stats().decodeErrors, 0u);
}

}  // namespace
