// The command encoder's bytes on the recording driver backend: each
// operation's units, read back by the simulated device's own decoder, and
// how the queue is sent.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/runtime/log.h"
#include "platform/ftdi/ft_recording_backend.h"
#include "service/device/ft_interface.h"
#include "service/device/qel_writer.h"
#include "service/host/call_trace.h"
#include "sim/sim_unit_decoder.h"
#include "tests/io/trace_entries.h"
#include "tests/support/temp_root.h"
#include "tests/support/thrown_code.h"
#include "tests/support/virtual_clock.h"

namespace {

using Unit = std::pair<uint8_t, uint8_t>;  // (address, value)
using Units = std::vector<Unit>;

// Units that open and close a framed operation. Both go to address 0x10, the address that
// CommandWrite also uses, so a bare command such as {0x10, 9} differs from a frame mark only in
// its value.
const Unit kBegin{0x10, 4};
const Unit kEnd{0x10, 5};

// Puts the expected inner units between the begin and end units, so a framed operation always has
// two units more than its inner list.
Units Framed(const Units& inner) {
  Units units{kBegin};
  units.insert(units.end(), inner.begin(), inner.end());
  units.push_back(kEnd);
  return units;
}

// The factor 7 is odd, so the 256 values are all different modulo 256: byte 0 is 3, byte 36 is 255
// and byte 37 wraps to 6. A swapped, lost or repeated page byte therefore shows up in the
// comparison.
std::array<uint8_t, 256> TestPage() {
  std::array<uint8_t, 256> page{};
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i * 7 + 3);
  return page;
}

// Runs a real QelWriter on a driver backend that records calls. Tests compare either the raw
// recorded bytes or the units decoded from them, and use the trace to see which operations were
// left open by a failure.
class WriterEncodingTest : public ::testing::Test {
 protected:
  WriterEncodingTest() {
    // The members are already built when this body runs, so the backend exists before it is
    // installed globally. The trace outlives a single test and has to start empty.
    QelFtSetBackendForTest(&backend);
    TraceClear();
  }
  ~WriterEncodingTest() override {
    // Uninstalled here, before the members are destroyed, so the global backend pointer never
    // refers to a dead object. The log is likewise reset while its temporary root still exists.
    QelFtSetBackendForTest(nullptr);
    LogResetForTest();
  }

  // Keeps only the write calls, in call order; a purge is recorded by the backend too but carries
  // no units.
  std::vector<QelFtRecord> Writes() const {
    std::vector<QelFtRecord> writes;
    for (const QelFtRecord& r : backend.Calls())
      if (r.call == QelFtCall::Write) writes.push_back(r);
    return writes;
  }
  std::vector<uint8_t> WrittenBytes() const {
    std::vector<uint8_t> bytes;
    // Joins the pieces in the order sent, so how the stream was cut does not affect decoding.
    // Piece sizes have to be checked on Writes() instead.
    for (const QelFtRecord& r : Writes()) bytes.insert(bytes.end(), r.bytes.begin(), r.bytes.end());
    return bytes;
  }
  // The written bytes as the device decodes them; a byte out of place
  // fails the test.
  Units WrittenUnits() const {
    QelSimUnitDecoder decoder;
    Units units;
    const std::vector<uint8_t> bytes = WrittenBytes();
    decoder.Feed(bytes.data(), bytes.size(), [&](QelSimUnit u) { units.emplace_back(u.address, u.value); });
    EXPECT_EQ(decoder.Errors(), 0u);
    return units;
  }

  TempRoot root;
  QelFtRecordingBackend backend;
  FtInterface ft;
  QelWriter writer{QelFtRecordingBackend::Handle(), ft};
};

TEST_F(WriterEncodingTest, ConfigByteWriteQueuesOnlyAndSendsItsFourBytesLater) {
  writer.ConfigByteWrite(0x10, 8);
  EXPECT_TRUE(Writes().empty());
  writer.WriteImmediate();
  ASSERT_EQ(Writes().size(), 1u);
  // One unit takes four bytes, and their low nibbles 1, 0, 0, 8 spell address 0x10 and value 0x08.
  EXPECT_EQ(Writes()[0].bytes, (std::vector<uint8_t>{0x71, 0xE0, 0x80, 0x88}));
  EXPECT_EQ(Writes()[0].handle, QelFtRecordingBackend::Handle());
  EXPECT_EQ(gTrace.Depth(), 0);
}

// Every operation's units, sent at once in pieces of at most 1024 bytes,
// and its trace entries gone on return.
TEST_F(WriterEncodingTest, EveryOperationSendsItsUnitsInOrder) {
  const std::array<uint8_t, 256> page = TestPage();

  // 0xFFF000 to 0xFFF0FF, one byte read each.
  Units pageRead;
  // The counter is wider than a byte because a uint8_t would never exceed 0xFF and the loop would
  // not end. Five units per byte give 1280, or 1282 with the frame: 5128 bytes, sent in six
  // pieces.
  for (uint32_t low = 0; low <= 0xFF; ++low) {
    const auto b = static_cast<uint8_t>(low);
    pageRead.insert(pageRead.end(), {{0x1B, 0x00}, {0x1A, 0xFF}, {0x19, 0xF0}, {0x18, b}, {0x1C, 0x38}});
  }

  // The data goes out before the address, two units per byte. With the opening unit and the seven
  // closing ones this makes 520, or 522 framed: 2088 bytes in three pieces.
  Units pageProgram{{0x1C, 0x3C}};
  for (uint8_t byte : page) pageProgram.insert(pageProgram.end(), {{0x14, byte}, {0x1C, 0x3D}});
  // Byte 0 of the page, whatever the low byte of the address.
  pageProgram.insert(pageProgram.end(), {{0x1C, 0x31}, {0x1B, 0x00}, {0x1A, 0xFE}, {0x19, 0x01}});
  pageProgram.insert(pageProgram.end(), {{0x18, 0x00}, {0x14, 0xFF}, {0x1C, 0x3E}});

  const struct {
    const char* name;
    std::function<void(QelWriter&)> run;
    Units expected;
  } cases[] = {
      {"command, no frame", [](QelWriter& w) { w.CommandWrite(9); }, {{0x10, 9}}},
      {"register write 145",
       [](QelWriter& w) { w.RegisterWrite(145, 0x00000100); },
       Framed({{0x17, 0x00}, {0x16, 0x00}, {0x15, 0x01}, {0x14, 0x00}, {0x18, 0x91}, {0x1C, 0x22}})},
      {"register write, byte lanes",
       [](QelWriter& w) { w.RegisterWrite(3, 0xA1B2C3D4); },
       Framed({{0x17, 0xA1}, {0x16, 0xB2}, {0x15, 0xC3}, {0x14, 0xD4}, {0x18, 0x03}, {0x1C, 0x22}})},
      {"register read request",
       [](QelWriter& w) { w.RegisterReadRequest(61); },
       Framed({{0x18, 61}, {0x1C, 0x21}, {0x1C, 0x21}, {0x1D, 0x21}, {0x1E, 0x21}, {0x1F, 0x21}})},
      {"erase with the full address",
       [](QelWriter& w) { w.FlashEraseSubsector(0xFE1234); },
       Framed({{0x1C, 0x31}, {0x1B, 0x00}, {0x1A, 0xFE}, {0x19, 0x12}, {0x18, 0x34}, {0x1C, 0x35}})},
      {"flash wait", [](QelWriter& w) { w.FlashWait(); }, Framed({{0x1C, 0x34}})},
      {"page read of 0xFFF0A7", [](QelWriter& w) { w.FlashRequestPage(0xFFF0A7); }, Framed(pageRead)},
      {"page program of 0xFE0137", [&](QelWriter& w) { w.FlashWritePage(0xFE0137, page); }, Framed(pageProgram)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one writer and one backend, so the previous case's writes must go before the
    // next one runs.
    backend.ClearCalls();
    c.run(writer);
    EXPECT_EQ(WrittenUnits(), c.expected);
    for (const QelFtRecord& w : Writes()) EXPECT_LE(w.bytes.size(), QelWriter::kChunkBytes);
    EXPECT_EQ(gTrace.Depth(), 0);
    // Nothing stays queued.
    EXPECT_EQ(ThrownCode([&] { writer.WriteImmediate(); }), QEL_ERR_WRITER_QUEUE_EMPTY);
    // The empty send just above fails on purpose and leaves its entry on the trace, which would
    // break the next case's depth check.
    TraceClear();
  }
}

TEST_F(WriterEncodingTest, SendingAnEmptyQueueIsLoggedAndFails) {
  // The number is written out instead of the constant, so a change to the constant's value fails
  // here.
  EXPECT_EQ(ThrownCode([&] { writer.WriteImmediate(); }), 0x23211010u);
  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ(TakeTraceEntries(), (std::vector<uint32_t>{0x710}));
  const std::string log = ReadFileText(root.LogFile());
  EXPECT_EQ(CountOccurrences(log, ": WriteImmediate: no data available to write"), 1u) << log;
}

TEST_F(WriterEncodingTest, FlushPurgesTheTransmitBufferAndDropsTheQueue) {
  writer.ConfigByteWrite(0x10, 8);
  writer.Flush();
  const std::vector<QelFtRecord> calls = backend.Calls();
  // Exactly one driver call means the queued unit was not written on the way; the failing send at
  // the end shows that it was discarded and not just held back.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].call, QelFtCall::Purge);
  EXPECT_EQ(calls[0].a, FT_PURGE_TX);
  EXPECT_EQ(gTrace.Depth(), 0);
  EXPECT_EQ(ThrownCode([&] { writer.WriteImmediate(); }), QEL_ERR_WRITER_QUEUE_EMPTY);
}

TEST_F(WriterEncodingTest, DriverFailuresRaiseTheirCodeWithTheOperationsOnTheTrace) {
  backend.FailNext(QelFtCall::Write, FT_IO_ERROR);
  EXPECT_EQ(ThrownCode([&] { writer.RegisterWrite(145, 1); }), QEL_ERR_IO);
  // Entries run from the outermost call inwards: 0x70E for the register write, 0x710 for the send,
  // then 0x816 from below it. Taking them empties the trace, so the purge case starts from
  // nothing.
  EXPECT_EQ(TakeTraceEntries(), (std::vector<uint32_t>{0x70E, 0x710, 0x816}));

  backend.FailNext(QelFtCall::Purge, 18);
  EXPECT_EQ(ThrownCode([&] { writer.Flush(); }), QEL_ERR_CODING_DEFAULT);
  EXPECT_EQ(TakeTraceEntries(), (std::vector<uint32_t>{0x70B, 0x803}));
}

// A full queue is sent before the next unit goes in: 63448 bytes hold
// 15862 units, all queued without a write.
TEST_F(WriterEncodingTest, AFullQueueIsSentBeforeTheNextUnit) {
  // Must exist before the queue fills, since the wait for room sleeps and the test reads the slept
  // time from this clock.
  VirtualClock clock;
  constexpr int kUnits = QelWriter::kQueueBytes / 4;
  // The value wraps every 256 units, so the last one, i = 15861, carries 245. The comparison below
  // wraps the same way.
  for (int i = 0; i < kUnits; ++i) writer.ConfigByteWrite(0x14, static_cast<uint8_t>(i));
  EXPECT_TRUE(Writes().empty());

  writer.ConfigByteWrite(0x15, 0xAB);
  EXPECT_EQ(clock.SleptMs(), 16u);
  const std::vector<QelFtRecord> writes = Writes();
  EXPECT_EQ(writes.size(), 62u);  // 61 whole pieces and 984 bytes
  for (const QelFtRecord& w : writes) EXPECT_LE(w.bytes.size(), QelWriter::kChunkBytes);
  Units units = WrittenUnits();
  // Stops the test on a wrong count, because the loop below indexes up to kUnits. An exact count
  // also proves that the 0x15 unit was not sent along.
  ASSERT_EQ(units.size(), static_cast<size_t>(kUnits));
  for (int i = 0; i < kUnits; ++i) ASSERT_EQ(units[i], Unit(0x14, static_cast<uint8_t>(i))) << i;

  // The unit that waited is now the queue's only one.
  backend.ClearCalls();
  writer.WriteImmediate();
  EXPECT_EQ(WrittenUnits(), (Units{{0x15, 0xAB}}));
  EXPECT_EQ(gTrace.Depth(), 0);
}

}  // namespace
