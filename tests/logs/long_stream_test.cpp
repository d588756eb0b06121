// Logs of a long acquisition: megabytes of TD in sample-packet pieces with
// FD records in between, far more than the log's buffers hold, and the
// files as the format gives them, byte for byte. The reference is composed
// here from the format alone: behind the 1024-byte file header, for TD a
// 16-byte record header ("_ORVMIC", the frame count, the frame size) before
// every frame; for FD a record header ("_ORVFFT", the TD frame count at that
// moment, the length) before every FD record.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/runtime/status_bits.h"
#include "tests/logs/datalog_fixture.h"
#include "tests/support/datalog_reader.h"

namespace {

std::string RecordHeader(const char* tag, uint32_t count, uint32_t length) {
  std::string h(16, '\0');
  std::memcpy(h.data(), tag, std::strlen(tag));
  for (int i = 0; i < 4; ++i) {
    h[8 + i] = static_cast<char>(count >> (8 * i));
    h[12 + i] = static_cast<char>(length >> (8 * i));
  }
  return h;
}

TEST(LongStream, TdAndFdFilesHoldTheFormatsBytesAcrossManyBuffers) {
  DeviceLogs d;
  d.StartAll(QEL_LOG_ID_TD | QEL_LOG_ID_FD);
  d.logs.PreAlign();
  constexpr uint64_t kTotal = (uint64_t{6} << 20) + 1000;  // TD bytes
  constexpr uint32_t kPacket = 4092;                       // a sample packet's payload
  std::string td, fd;
  uint64_t at = 0;
  uint32_t fdSeq = 0;
  while (at < kTotal) {
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(kPacket, kTotal - at));
    const std::string piece = StreamBytes(at, n);
    d.logs.Write(QEL_LOG_ID_TD, piece.data(), n);
    // The reference: a record header at each frame start the piece holds.
    for (uint32_t i = 0; i < n; ++i) {
      const uint64_t pos = at + i;
      if (pos % kFrameBytes == 0) {
        td += RecordHeader("_ORVMIC", static_cast<uint32_t>(pos / kFrameBytes), kFrameBytes);
      }
      td += piece[i];
    }
    at += n;
    if (at / kPacket % 16 == 0) {
      // An FD record of odd length stamped with the frames counted so far.
      const std::string record = StreamBytes(fdSeq, 5000 + fdSeq % 7);
      ++fdSeq;
      d.logs.Write(QEL_LOG_ID_FD, record.data(), static_cast<uint32_t>(record.size()));
      fd += RecordHeader("_ORVFFT", static_cast<uint32_t>(at / kFrameBytes), static_cast<uint32_t>(record.size()));
      fd += record;
    }
  }
  d.logs.StopLogging(QEL_LOG_ID_TD | QEL_LOG_ID_FD);
  EXPECT_EQ(d.Bits() & (QEL_STATUS_TD_LOGGING | QEL_STATUS_FD_LOGGING), 0u);

  // Read at once after the stop: a stopped log's file holds every byte.
  const struct {
    const std::string file;
    const std::string& records;
    const char* type;
  } files[] = {{d.Path(d.logs.Td().LogfileName()), td, "_ORVMIC"}, {d.Path(d.logs.Fd().LogfileName()), fd, "_ORVFFT"}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.file);
    const std::string bytes = ReadFileText(f.file);
    ASSERT_EQ(bytes.size(), kDatalogHeaderBytes + f.records.size());
    const DatalogFile parsed = ParseDatalog(bytes);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.DataType(), f.type);
    const std::string body = bytes.substr(kDatalogHeaderBytes);
    EXPECT_TRUE(body == f.records) << "first difference at byte "
                                   << std::mismatch(body.begin(), body.end(), f.records.begin()).first - body.begin();
  }
}

}  // namespace
