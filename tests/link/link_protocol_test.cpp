// The channel table as each side builds it, and the pure parts of the link
// protocol: record layout, message and register names, payload lengths,
// reply waits, status words and credit rules.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/channel/channel_collection.h"
#include "common/runtime/log.h"
#include "common/channel/service_message.h"
#include "common/channel/status_exchange.h"
#include "common/channel/usage_credit.h"
#include "tests/support/temp_root.h"
#include "tests/support/thrown_code.h"

namespace {

// The temporary root is a member, so each test gets its own and it exists before SetUp resets the
// log. The unknown-ID test later reads the log file from it.
class LinkTables : public ::testing::Test {
 protected:
  void SetUp() override { LogResetForTest(); }
  TempRoot mRoot;
};

TEST_F(LinkTables, EachSideBuildsTheEightChannelsWithItsRoles) {
  struct Row {
    uint32_t id;
    bool serviceWrites;
    bool serviceOwned, dllOwned;
    int64_t ring;
    bool enabled;
  };
  // Direction and ownership are separate properties: the service writes 4097 and the DLL side
  // writes 4096, yet neither side owns either of them.
  const Row rows[] = {
      {1, true, true, false, 0x1800000, true},     {2, true, true, false, 0x1800000, false},
      {16, true, true, false, 0x1800000, false},   {8, true, true, false, 8192, true},
      {32, true, true, false, 0x10000, true},      {4097, true, false, false, 512, true},
      {256, false, false, true, 0x10000, true},    {4096, false, false, false, 512, true},
  };
  QelChannelCollection service(QEL_SIDE_SERVICE);
  QelChannelCollection dll(QEL_SIDE_DLL);
  EXPECT_EQ(service.Count(), 8);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    QelSocket& s = service.Channel(row.id);
    QelSocket& d = dll.Channel(row.id);
    // The writer of a channel is its server and the reader its client, so the two sides must show
    // mirrored roles for the same ID.
    EXPECT_EQ(s.IsServer(), row.serviceWrites);
    EXPECT_EQ(s.IsClient(), !row.serviceWrites);
    EXPECT_EQ(d.IsServer(), !row.serviceWrites);
    EXPECT_EQ(d.IsClient(), row.serviceWrites);
    for (QelSocket* c : {&s, &d}) {
      EXPECT_EQ(c->IsServiceOwned(), row.serviceOwned);
      EXPECT_EQ(c->IsDllOwned(), row.dllOwned);
      // No data has moved yet, so the free space equals the full capacity, which is 24 MiB
      // (0x1800000) for channel 1.
      EXPECT_EQ(c->BytesFree(), row.ring);
      EXPECT_EQ(c->IsEnabled(), row.enabled);
      EXPECT_FALSE(c->IsOpen());
    }
  }
  // The packet size shows in the credit test: TD stops below 1024 bytes of
  // credit, the image channel below a whole buffer.
  dll.ReserveClientUsage(1, 0x1800000 - 1023);
  // The reservation leaves 1023 bytes of credit, one less than a packet, which already counts as
  // full. Channel 2 had nothing reserved, which shows that credit is counted per channel.
  EXPECT_TRUE(dll.Channel(1).ClientFull());
  EXPECT_FALSE(dll.Channel(2).ClientFull());
}

TEST_F(LinkTables, UnknownChannelIdIsLoggedAndRefusedByEveryOperation) {
  QelChannelCollection channels(QEL_SIDE_SERVICE);
  uint8_t data[4] = {};
  // None of these IDs is in the table, though some are close: 3 combines the bits of 1 and 2,
  // while 17, 257 and 4098 are one above valid IDs. The lookup must therefore match the exact ID.
  const std::vector<std::function<void()>> calls = {
      [&] { channels.Write(3, data, 4); },
      [&] { channels.Read(3, data, 4); },
      [&] { channels.BytesAvailable(0); },
      [&] { channels.ReleaseClientUsage(4098, 1); },
      [&] { channels.SetEnabled(17, true); },
      [&] { channels.Flush(257, 1); },
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ThrownCode(calls[i]), 0x23202410u);
  }
  const std::string log = ReadFileText(mRoot.LogFile());
  EXPECT_NE(log.find("Invalid channel ID encountered:  3 (0x00000003)"), std::string::npos) << log;
}

TEST_F(LinkTables, GroupFlushTouchesOnlyTheReadersOfTheSide) {
  // Nothing is open: flushing a reader without its socket fails, so the
  // outcome tells which channels a group flush reached.
  QelChannelCollection service(QEL_SIDE_SERVICE);
  QelChannelCollection dll(QEL_SIDE_DLL);
  EXPECT_EQ(ThrownCode([&] { service.FlushServiceChannels(); }), 0u);  // all writers here
  EXPECT_EQ(ThrownCode([&] { dll.FlushDllChannels(); }), 0u);
  // In these two calls the side reads the group: the DLL side reads the service-owned channels and
  // the service reads 256. The flush therefore reaches a socket that is not open and throws.
  EXPECT_EQ(ThrownCode([&] { dll.FlushServiceChannels(); }), 0x2323011Au);
  EXPECT_EQ(ThrownCode([&] { service.FlushDllChannels(); }), 0x2323011Au);
}

TEST(ServiceMessage, RecordIsNineLittleEndianWordsInOrder) {
  EXPECT_EQ(offsetof(TQelServiceMessage, message), 0u);
  EXPECT_EQ(offsetof(TQelServiceMessage, seq), 4u);
  EXPECT_EQ(offsetof(TQelServiceMessage, replyKind), 8u);
  EXPECT_EQ(offsetof(TQelServiceMessage, errorCode), 12u);
  EXPECT_EQ(offsetof(TQelServiceMessage, param1), 16u);
  EXPECT_EQ(offsetof(TQelServiceMessage, param2), 20u);
  EXPECT_EQ(offsetof(TQelServiceMessage, result), 24u);
  EXPECT_EQ(offsetof(TQelServiceMessage, deviceStatus), 28u);
  EXPECT_EQ(offsetof(TQelServiceMessage, systemStatus), 32u);

  // The values make byte order visible: 0x01020304 must become 04 03 02 01, and the result 1001
  // (0x3E9) must become E9 03.
  const TQelServiceMessage msg{0x119, 0x01020304, 2, 0x2320031A, 145, 0xFFFFFFFF, 1001, 0x8001, 0x04400000};
  uint8_t bytes[36];
  QelEncodeMessage(msg, bytes);
  const uint8_t expected[36] = {0x19, 0x01, 0, 0, 0x04, 0x03, 0x02, 0x01, 2, 0, 0, 0,
                                0x1A, 0x03, 0x20, 0x23, 145, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                                0xE9, 0x03, 0, 0, 0x01, 0x80, 0, 0, 0, 0, 0x40, 0x04};
  EXPECT_EQ(std::memcmp(bytes, expected, 36), 0);
  const TQelServiceMessage decoded = QelDecodeMessage(expected);
  // Nine 4-byte words at offsets 0 to 32 fill the 36 bytes without padding, so the structs can be
  // compared as raw memory.
  EXPECT_EQ(std::memcmp(&msg, &decoded, 36), 0);

  // A request carries reply kind 1 and nothing else; its reply starts as a
  // copy of code, sequence and parameters.
  const TQelServiceMessage request = QelRequestMessage(0x302, 7, 1, 0x700000);
  EXPECT_EQ(request.replyKind, 1u);
  EXPECT_EQ(request.result | request.errorCode | request.deviceStatus | request.systemStatus, 0u);
  TQelServiceMessage sent = request;
  // A nonzero result in the source shows that the reply does not carry it over but starts again
  // from 0.
  sent.result = 99;
  const TQelServiceMessage reply = QelReplyTo(sent);
  EXPECT_EQ(reply.message, 0x302u);
  EXPECT_EQ(reply.seq, 7u);
  EXPECT_EQ(reply.param2, 0x700000u);
  EXPECT_EQ(reply.result, 0u);
}

TEST(ServiceMessage, NamesForLogLines) {
  struct Case {
    uint32_t code, param1;
    const char* name;
  };
  // For 281 and 517 the register named by param1 is appended to the message name. For 268 param1
  // selects the whole name, and a value without one gives CTL_WRITE_UNKNOWN.
  const Case cases[] = {
      {281, 145, "REG_WRITE BLOCKSIZE"},
      {281, 165, "REG_WRITE CAMERA_CAL_COEFF"},  // longest register name
      {517, 3, "REG_READ REG_UNKNOWN"},
      {517, 300, "REG_READ REG_UNKNOWN"},
      {268, 8, "START_INPUT"},
      {268, 9, "STOP_INPUT"},
      {268, 1, "IO_RESET"},
      {268, 5, "CTL_WRITE_UNKNOWN"},
      {283, 0, "UNKNOWN MSG"},
      {285, 0, "UNKNOWN MSG"},
      {0x999, 0, "UNKNOWN MSG"},
      {256, 0, "UNKNOWN MSG"},
      {263, 0, "RUN"},
      {264, 0, "HALT"},
      {257, 0, "PING"},
      {770, 0, "USAGE"},
      {384, 0, "APMRESUME"},
      {2048, 0, "TEST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(MessageString(QelRequestMessage(c.code, 1, c.param1, 0)), c.name);
  }
  EXPECT_EQ(RegisterString(3, 145), "?? BLOCKSIZE");
  EXPECT_EQ(RegisterString(0, 154), "?? REG_UNKNOWN");
  EXPECT_EQ(RegisterString(1, 0), "REG_READ HW_TYPE");
}

TEST(ServiceMessage, PayloadLengthFollowsTheCodeInSixtyFourBits) {
  struct Case {
    uint32_t code, param1, param2;
    uint64_t length;
  };
  // The code decides which parameter counts: 272, 280 and 284 take param1 as bytes, 274 and 282
  // take param2, and 275 takes param1 as a count of 4-byte words (2048 gives 8192). Codes 273 and
  // 770 carry no payload whatever their parameters say.
  const Case cases[] = {
      {272, 3000, 9, 3000},
      {274, 9, 259, 259},
      {282, 1, 12, 12},
      {282, 0, 0, 0},
      {275, 2048, 0, 8192},
      {275, 0x40000001, 0, 0x100000004ull},  // must not wrap to 4
      {275, 0xFFFFFFFF, 0, 0x3FFFFFFFCull},
      {279, 0, 1, 4096},
      {280, 1024, 0, 1024},
      {284, 1024, 0, 1024},
      {280, 1000, 0, 1000},  // the announced length, so the stream stays in step
      {273, 1000, 1000, 0},
      {770, 1, 0x700000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(QelRequestPayloadLength(c.code, c.param1, c.param2), c.length);
  }
}

TEST(ServiceMessage, LongReplyWaits) {
  for (uint32_t code : {265u, 285u, 287u, 524u, 277u, 278u, 279u, 280u, 284u, 283u, 523u}) {
    EXPECT_TRUE(QelIsLongWaitRequest(code, 0)) << code;
  }
  for (uint32_t code : {262u, 266u, 268u, 273u, 517u, 770u, 2048u}) {
    EXPECT_FALSE(QelIsLongWaitRequest(code, 0)) << code;
  }
  // For 282 the second argument decides the wait, so the code alone is not enough.
  EXPECT_TRUE(QelIsLongWaitRequest(282, 1));
  EXPECT_FALSE(QelIsLongWaitRequest(282, 0));
  // For 281 the second argument is the register number. The range runs past both ends of the 210
  // to 216 block, so 209 and 217 are checked as short waits.
  for (uint32_t reg = 150; reg < 230; ++reg) {
    const bool camera = reg == 160 || reg == 161 || reg == 164 || reg == 168 || (reg >= 210 && reg <= 216);
    EXPECT_EQ(QelIsLongWaitRequest(281, reg), camera) << reg;
  }
}

TEST(StatusExchange, ReplyImageAndTheWordsEachSideKeeps) {
  uint16_t block[16];
  // Word i gets low byte i and high byte 0x80 + i, so a swapped or misplaced byte shows. Word 15
  // is 0x8F0F and fills bytes 34 and 35, after the 4-byte status word.
  for (int i = 0; i < 16; ++i) block[i] = static_cast<uint16_t>(0x8000 + i * 0x0101);
  uint8_t bytes[36];
  QelEncodeStatusReply(0x04400207, block, bytes);
  EXPECT_EQ(bytes[0], 0x07);
  EXPECT_EQ(bytes[3], 0x04);
  EXPECT_EQ(bytes[4], 0x00);  // word 0, low byte first
  EXPECT_EQ(bytes[5], 0x80);
  EXPECT_EQ(bytes[34], 0x0F);
  EXPECT_EQ(bytes[35], 0x8F);
  EXPECT_EQ(QelDecodeStatusWord(bytes), 0x04400207u);
  uint16_t back[16];
  QelDecodeDeviceBlock(bytes + 4, back);
  EXPECT_EQ(std::memcmp(back, block, 32), 0);

  // The service copies word 0's acquiring and overflow flags, set or clear.
  EXPECT_EQ(QelStatusWithDeviceFlags(0x0, 0x3), 0x240u);
  // Neither flag is set in the device word, so 0x40 and 0x200 are both cleared, while the
  // unrelated bits 0x7 stay and 0x8000 adds nothing.
  EXPECT_EQ(QelStatusWithDeviceFlags(0x247, 0x8000), 0x7u);
  // Device bit 0 maps to 0x200 and bit 1 to 0x40, so the order is reversed: here 0x200 is set and
  // the old 0x40 goes.
  EXPECT_EQ(QelStatusWithDeviceFlags(0x40, 0x1), 0x200u);

  // The client keeps its own bits and takes every other from the service.
  const uint32_t words[] = {0u, 0xFFFFFFFFu, 0x12345678u, 0x01000000u, 0x20000000u, 0xEDF9FFFFu};
  // Every pair of words is tried in both roles. 0xEDF9FFFF has all bits set except the four that
  // get special treatment below.
  for (uint32_t own : words) {
    for (uint32_t received : words) {
      const uint32_t merged = QelMergeServiceStatus(own, received);
      // The loop visits all 32 bits and ends when the shift pushes the last one out and leaves 0.
      for (uint32_t bit = 1; bit != 0; bit <<= 1) {
        SCOPED_TRACE(bit);
        if (bit == 0x40000) {
          // This bit is set in the merged word even when both inputs have it clear.
          EXPECT_TRUE(merged & bit);
        } else if (bit == 0x20000 || bit == 0x2000000 || bit == 0x10000000) {
          // A zero from the service does not clear these three when the client has them set, and a
          // one from the service still sets them.
          EXPECT_EQ(merged & bit, (own | received) & bit);
        } else {
          EXPECT_EQ(merged & bit, received & bit);
        }
      }
    }
  }
  EXPECT_EQ(QelMergeServiceStatus(0x01000000, 0) & 0x01000000, 0u);  // a new word is no longer new
}

TEST(UsageCredit, ReportAboveAQuarterAndAdaptTheInterval) {
  const uint64_t buffer = 0x1800000;
  // The percentage is rounded down, so a single byte below a quarter gives 24 and no report is
  // due.
  EXPECT_FALSE(QelUsageReportDue(QelUsagePercent(buffer / 4 - 1, buffer)));  // 24 %
  EXPECT_TRUE(QelUsageReportDue(QelUsagePercent(buffer / 4, buffer)));       // 25 %
  // The used amount may exceed the buffer and the result is not capped at 100.
  EXPECT_EQ(QelUsagePercent(0xFFFFFFFFull, 0x1800000), 17066u);              // no 32-bit wrap
  // A buffer size of zero gives 0 percent instead of a division by zero.
  EXPECT_EQ(QelUsagePercent(5, 0), 0u);

  struct Case {
    uint64_t interval;
    uint32_t percent;
    uint64_t next;
  };
  // Above 50 percent the interval is halved, but not below 100 (201 gives 100). Below 25 percent
  // it is doubled, but not above 2000 (1500 gives 2000). From 25 to 50 it stays as it is.
  const Case cases[] = {
      {2000, 51, 1000}, {2000, 100, 1000}, {400, 60, 200}, {202, 60, 101}, {201, 60, 100},
      {100, 99, 100},   {2000, 50, 2000},  {300, 25, 300}, {100, 24, 200}, {1500, 0, 2000},
      {2000, 10, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.interval << " " << c.percent);
    EXPECT_EQ(QelNextUsageInterval(c.interval, c.percent), c.next);
  }
}

}  // namespace
