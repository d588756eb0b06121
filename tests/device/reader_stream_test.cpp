// The stream parser's packets: cutting, routing of samples, status words,
// reply decoding and the failures of a broken stream.
#include <sys/stat.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "common/config/register_map.h"
#include "common/runtime/status_bits.h"
#include "tests/device/reader_fixture.h"
#include "tests/support/temp_root.h"
#include "tests/support/thrown_code.h"

namespace {

std::vector<int32_t> Ramp(int32_t first, size_t n) {
  std::vector<int32_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

// Every kind of packet, with the sample payloads in stream order: packets
// that are not frame-aligned, an empty one, one whose length word has bits
// 11-15 set, status packets and a register reply split between two reply
// packets.
struct MixedStream {
  MixedStream() {
    const std::vector<uint16_t> reply = RegisterReply(7, 0xA1B2C3D4);
    const std::vector<uint16_t> first(reply.begin(), reply.begin() + 5);  // ends on a prefix
    const std::vector<uint16_t> rest(reply.begin() + 5, reply.end());
    int32_t next = 1;
    for (const size_t n : {size_t{100}, size_t{0}, size_t{333}, size_t{1023}, size_t{7}, size_t{600}}) {
      const Bytes payload = Samples(Ramp(next, n));
      next += static_cast<int32_t>(n);
      samples.insert(samples.end(), payload.begin(), payload.end());
      parts.push_back(Packet(QEL_PACKET_SAMPLES, payload, n == 333 ? 0xF800 : 0));
      if (n == 0) parts.push_back(Packet(QEL_PACKET_STATUS, Words({1, 0, 0, 0, 0, 50})));
      if (n == 333) parts.push_back(Packet(QEL_PACKET_REPLY, Words(first)));
      if (n == 7) parts.push_back(Packet(QEL_PACKET_REPLY, Words(rest)));
    }
    bytes = Concat(parts);
  }
  std::vector<Bytes> parts;
  Bytes bytes;
  Bytes samples;
};

TEST_F(ReaderTest, AnyChunkingRoutesTheSameBytes) {
  Start(2, 256);
  const MixedStream stream;
  for (const size_t chunk : {size_t{1}, size_t{3}, size_t{4}, size_t{1021}, size_t{4096}}) {
    SCOPED_TRACE(chunk);
    mReader->ClearRegisters();
    Feed(stream.bytes, chunk);
    EXPECT_EQ(mReader->RawBytesStored(), 0u);
    EXPECT_EQ(Receive(QEL_CHANNEL_TD, stream.samples.size()), stream.samples);
    mReader->UpdateRegisters();
    EXPECT_TRUE(mReader->RegisterValid(7));
    EXPECT_EQ(mReader->RegisterValue(7), 0xA1B2C3D4u);
    EXPECT_EQ(mReader->StatusWord(5), 50);
    EXPECT_FALSE(Blocked());
  }
}

TEST_F(ReaderTest, AnIncompletePacketWaitsForItsRest) {
  Start(2, 256);
  const Bytes packet = Packet(QEL_PACKET_SAMPLES, Samples(Ramp(1, 10)));
  Feed(Bytes(packet.begin(), packet.end() - 1));
  EXPECT_EQ(mReader->RawBytesStored(), packet.size() - 1);
  Feed(Bytes(packet.end() - 1, packet.end()));
  EXPECT_EQ(mReader->RawBytesStored(), 0u);
  EXPECT_EQ(Receive(QEL_CHANNEL_TD, 40), Samples(Ramp(1, 10)));
}

TEST_F(ReaderTest, RegisterRepliesByBytePlace) {
  Start(2, 256);
  // Place 0 sets the value to its byte: bits 8-31 of the earlier value go.
  Feed(Packet(QEL_PACKET_REPLY, Words(RegisterReply(9, 0xAABBCCDD))));
  mReader->UpdateRegisters();
  ASSERT_EQ(mReader->RegisterValue(9), 0xAABBCCDDu);
  Feed(Packet(QEL_PACKET_REPLY, Words({ReplyPrefix(0x21, 9), ReplyData(0x21, 0, 0x11)})));
  mReader->UpdateRegisters();
  EXPECT_EQ(mReader->RegisterValue(9), 0x11u);
  EXPECT_FALSE(mReader->RegisterValid(9));
  // Places 1 and 2 replace their byte only; place 3 makes it valid.
  Feed(Packet(QEL_PACKET_REPLY, Words({ReplyPrefix(0x21, 9), ReplyData(0x21, 2, 0x22), ReplyPrefix(0x21, 9),
                                       ReplyData(0x21, 1, 0x33), ReplyPrefix(0x21, 9), ReplyData(0x21, 3, 0x44)})));
  uint32_t value = 0;
  bool valid = false;
  mReader->ReadSingleRegister(9, &value, &valid);
  EXPECT_TRUE(valid);
  EXPECT_EQ(value, 0x44223311u);
}

TEST_F(ReaderTest, FlashStatusAndPageReplies) {
  Start(2, 256);
  std::vector<uint16_t> page;
  for (unsigned i = 0; i < 256; ++i) {
    page.push_back(ReplyPrefix(0x38, static_cast<uint8_t>(i)));
    page.push_back(ReplyData(0x38, 0, static_cast<uint8_t>(255 - i)));
  }
  Feed(Packet(QEL_PACKET_REPLY, Words(page)));
  uint8_t bytes[256] = {};
  uint32_t count = 0;
  mReader->FlashReadPage(bytes, &count);
  EXPECT_EQ(count, 256u);
  EXPECT_EQ(bytes[0], 255);
  EXPECT_EQ(bytes[255], 0);

  uint8_t status = 0;
  mReader->FlashStatusRead(&status);
  EXPECT_EQ(status, 0xFF);  // none came
  Feed(Packet(QEL_PACKET_REPLY, Words({ReplyPrefix(0x34, 0), ReplyData(0x34, 0, 0x03)})));
  mReader->FlashStatusRead(&status);
  EXPECT_EQ(status, 0x03);
}

TEST_F(ReaderTest, StatusPacketsFillTheDeviceStatus) {
  Start(2, 256);
  Registers().RegisterSet(QEL_REG_SLICE, 999);
  Feed(Packet(QEL_PACKET_STATUS, Words({0x11, 1, 2, 3, 4, 500, 6, 7, 8, 9})));
  EXPECT_TRUE(mReader->StatusSeen());
  for (int i = 1; i <= 9; ++i) EXPECT_EQ(mReader->StatusWord(i), i == 5 ? 500 : i) << i;
  EXPECT_EQ(mReader->StatusWord(0), 0x8011);  // marked new by the client interface
  EXPECT_EQ(mReader->StatusWord(QEL_DEVSTAT_FIFO_PERCENT), 50);

  // SLICE + 1 wraps to 0 in 32 bits; in 64 bits it gives 0 %.
  Registers().RegisterSet(QEL_REG_SLICE, 0xFFFFFFFF);
  Feed(Packet(QEL_PACKET_STATUS, Words({0, 0, 0, 0, 0, 0xFFFF})));
  EXPECT_EQ(mReader->StatusWord(QEL_DEVSTAT_FIFO_PERCENT), 0);

  // Status word 11: raw ring bytes left behind the status packet.
  const Bytes partial = Packet(QEL_PACKET_SAMPLES, Samples(Ramp(0, 8)));
  Feed(Concat({Packet(QEL_PACKET_STATUS, Words({0})), Bytes(partial.begin(), partial.begin() + 10)}));
  EXPECT_EQ(mReader->StatusWord(QEL_DEVSTAT_RAW_BYTES), 10);
  Feed(Bytes(partial.begin() + 10, partial.end()));

  EXPECT_EQ(ThrownCode([&] { Feed(Packet(QEL_PACKET_STATUS, Words(std::vector<uint16_t>(11, 1)))); }),
            QEL_ERR_STATUS_PACKET_SIZE);
}

TEST_F(ReaderTest, AnUnknownCodeIsDumpedAndKept) {
  Start(2, 256);
  const Bytes good = Packet(QEL_PACKET_SAMPLES, Samples(Ramp(1, 4)));
  const Bytes bad = {0x34, 0x12, 0x02, 0x00, 1, 2, 3, 4};
  EXPECT_EQ(ThrownCode([&] { Feed(Concat({good, bad})); }), QEL_ERR_PACKET_HEADER);
  EXPECT_EQ(mReader->RawBytesStored(), bad.size());
  EXPECT_EQ(Receive(QEL_CHANNEL_TD, 16), Samples(Ramp(1, 4)));  // what came before stays routed
  const std::string log = Log();
  EXPECT_NE(log.find("Invalid data packet header encoutered: hdr, count 4660 (0x00001234), 2 (0x00000002)"),
            std::string::npos);
  EXPECT_NE(log.find("ParseRawData: buffer avail = 8 (0x00000008)"), std::string::npos);
  struct stat st = {};
  ASSERT_EQ(::stat(mRoot.Map("C:\\temp\\rawdump.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Parsing again meets the same packet.
  EXPECT_EQ(ThrownCode([&] { mReader->FetchNewData(QelReader::kRawBytes); }), QEL_ERR_PACKET_HEADER);
}

TEST_F(ReaderTest, AUsbReadFailureIsAReadTimeout) {
  Start(2, 256);
  mBackend.AddReceived({0xA6, 0x5A});
  mBackend.FailNext(QelFtCall::Read, FT_IO_ERROR);
  EXPECT_EQ(ThrownCode([&] { mReader->FetchNewData(QelReader::kRawBytes); }), QEL_ERR_READ_TIMEOUT);
}

// The device-loss code must survive the fetch: the worker takes its
// device-loss path only for 0x23200102. A failure that the next queue status
// does not confirm is a failed read.
TEST_F(ReaderTest, AFetchFailureStaysDeviceLossOnlyWhileTheDeviceIsGone) {
  struct Row {
    const char* what;
    int queueFailures;  // queue status calls failing with FT_IO_ERROR
    bool readFails;
    QelErrorCode expected;
  };
  const Row rows[] = {
      {"unplugged: the queue status keeps failing", 2, false, QEL_ERR_IO},
      {"one queue status failure, then the device answers", 1, false, QEL_ERR_READ_TIMEOUT},
      {"a failed read of a device that answers", 0, true, QEL_ERR_READ_TIMEOUT},
  };
  Start(2, 256);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    mBackend.AddReceived({0xA6, 0x5A});
    if (row.queueFailures > 0) mBackend.FailNext(QelFtCall::GetQueueStatus, FT_IO_ERROR, row.queueFailures);
    if (row.readFails) mBackend.FailNext(QelFtCall::Read, FT_IO_ERROR);
    EXPECT_EQ(ThrownCode([&] { mReader->FetchNewData(QelReader::kRawBytes); }), row.expected);
  }
}

TEST_F(ReaderTest, AFullReplyRingBlocksAndFails) {
  Start(2, 256);
  const Bytes replies = Packet(QEL_PACKET_REPLY, Words(std::vector<uint16_t>(2047, ReplyPrefix(0x21, 1))));
  Feed(Concat({replies, replies}));  // 8188 bytes of the ring's 8192
  EXPECT_FALSE(Blocked());
  EXPECT_EQ(ThrownCode([&] { Feed(replies); }), QEL_ERR_PACKET_NOT_CONSUMED);
  EXPECT_TRUE(Blocked());
  EXPECT_NE(Log().find("WriteRegister: Setting QEL_STATUS_BLOCKED"), std::string::npos);
}

}  // namespace
