// The four logs of a device together: FD and image records, status lines,
// the status bits with their log lines, names and failures.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "common/runtime/log.h"
#include "common/runtime/status_bits.h"
#include "tests/logs/datalog_fixture.h"
#include "tests/support/datalog_reader.h"
#include "tests/support/thrown_code.h"
#include "tests/support/virtual_clock.h"

namespace {

// Every case of the failed-start test expects this same code, whether the folder is missing, the
// name is empty or the path climbs too far.
constexpr QelErrorCode kUnableToOpenLogfile = 0x23200423;
// Masks the status word down to the four logging bits, so a comparison fails on a logging bit and
// not on some other bit that happens to be set.
constexpr uint32_t kAllLogBits =
    QEL_STATUS_TD_LOGGING | QEL_STATUS_FD_LOGGING | QEL_STATUS_IM_LOGGING | QEL_STATUS_ST_LOGGING;

// Counts matches that do not overlap: each search resumes behind the whole last match, so "aa" is
// found once in "aaa". The text searched for must not be empty, or the position would never
// advance.
size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Each FD or image record is stamped with the number of whole TD frames written so far. The writes
// are interleaved to show this: one FD record before any TD data, then TD bytes, then an image and
// a second FD record.
TEST(DatalogCollection, FdAndImageRecordsCarryTheTdCount) {
  DeviceLogs d;
  d.logs.UpdateLogfileName(QEL_LOG_ID_XML, "run.xml");
  // The TD log itself stays closed: the count runs all the same.
  d.StartAll(QEL_LOG_ID_FD | QEL_LOG_ID_IMAGE);
  d.logs.SetFrameSizes();
  d.logs.PreAlign();
  const std::string fd0 = "fd-frame-zero";
  d.logs.Write(QEL_LOG_ID_FD, fd0.data(), static_cast<uint32_t>(fd0.size()));
  // 2 * 128 + 5 = 261 bytes: two whole frames and five bytes of a third. The records that follow
  // must therefore carry 2, as a begun frame does not count.
  const std::string td = StreamBytes(0, 2 * kFrameBytes + 5);
  d.logs.Write(QEL_LOG_ID_TD, td.data(), static_cast<uint32_t>(td.size()));
  // An encoded image is logged without the length word that precedes it on
  // the image channel.
  const std::string image = "\xFF\xD8jpeg\xFF\xD9";
  d.logs.Write(QEL_LOG_ID_IMAGE, image.data(), static_cast<uint32_t>(image.size()));
  const std::string fd2 = "fd-frame-two!";
  d.logs.Write(QEL_LOG_ID_FD, fd2.data(), static_cast<uint32_t>(fd2.size()));
  d.logs.StopLogging(QEL_LOG_ID_FD | QEL_LOG_ID_IMAGE);

  const struct {
    std::string file;
    const char* type;
    // Pairs of expected frame count and payload, in the order written.
    std::vector<std::pair<uint32_t, std::string>> records;
  } expected[] = {
      {d.logs.Fd().LogfileName(), "_ORVFFT", {{0, fd0}, {2, fd2}}},
      {d.logs.Image().LogfileName(), "_ORVIMG", {{2, image}}},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.file);
    const DatalogFile file = ReadDatalogFile(d.Path(e.file));
    ASSERT_TRUE(file.ok) << file.error;
    EXPECT_EQ(file.Magic(), "ORVFILE");
    EXPECT_EQ(file.DataType(), e.type);
    EXPECT_EQ(file.LogfilePath(), e.file);
    EXPECT_EQ(file.XmlFilename(), "run.xml");
    // Asserted rather than expected, because the loop below indexes the file's records by the
    // expected count.
    ASSERT_EQ(file.records.size(), e.records.size());
    for (size_t i = 0; i < e.records.size(); ++i) {
      EXPECT_EQ(file.records[i].tag, e.type);
      EXPECT_EQ(file.records[i].frameCount, e.records[i].first);
      EXPECT_EQ(file.records[i].length, e.records[i].second.size());
      EXPECT_EQ(file.records[i].payload, e.records[i].second);
    }
    // Nothing may follow the last record, so a stray or half-written one would show here.
    EXPECT_EQ(file.trailing, "");
  }
}

// The time at the start of a line is in milliseconds and wraps at 65536, while the sixteen words
// follow as four-digit upper-case hex.
TEST(DatalogCollection, StatusLinesOnTheTestClock) {
  VirtualClock clock;
  DeviceLogs d;
  d.StartAll(QEL_LOG_ID_STATUS);
  // A status packet of 10 words: the parser fills words 10 to 15 itself
  // (10 stays 0) and hands the log all 16.
  const std::array<uint16_t, 16> words{0x0001, 0xabcd, 0x00ff, 0x1234, 0xffff, 0, 7, 0x8000, 0x0a0b, 0xc0de,
                                       0x0000, 0x0012, 0x0003, 0x0004, 0x005a, 0x6432};
  std::array<uint8_t, 32> packet{};
  for (size_t i = 0; i < words.size(); ++i) {
    // The low byte goes first whatever the host's byte order: 0xabcd is stored as CD, AB and must
    // be printed as ABCD.
    packet[2 * i] = static_cast<uint8_t>(words[i]);
    packet[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
  }
  const std::string fields = "0001,ABCD,00FF,1234,FFFF,0000,0007,8000,0A0B,C0DE,0000,0012,0003,0004,005A,6432\n";
  // These are steps, not times. They add up to 0, 1234, 65535, 65536 and 131089, which modulo
  // 65536 gives the expected 0, 1234, 65535, 0 and 17. The last step is longer than a whole
  // period, so a full turn is covered too.
  for (uint64_t ms : {0ull, 1234ull, 65535ull - 1234ull, 1ull, 65536ull + 17ull}) {
    clock.AdvanceMs(ms);
    d.logs.Write(QEL_LOG_ID_STATUS, packet.data(), 32);
  }
  const std::string expected = "0," + fields + "1234," + fields + "65535," + fields + "0," + fields + "17," + fields;
  d.logs.StopLogging(QEL_LOG_ID_STATUS);
  // A text file: no header, no NUL, the lines alone.
  EXPECT_EQ(ReadFileText(d.Path(d.logs.Status().LogfileName())), expected);
}

// The acquisition mask covers TD, FD and image but not status, so the status log has to survive
// that stop and still take lines until it is stopped by its own id.
TEST(DatalogCollection, StopOfAcquisitionClosesDataLogsOnly) {
  DeviceLogs d;
  ErrorSetLogProperties(QEL_LOG_PROPERTY_LEVEL, QEL_LOG_STATUS);
  d.StartAll(QEL_LOG_ID_TD | QEL_LOG_ID_FD | QEL_LOG_ID_IMAGE | QEL_LOG_ID_STATUS);
  EXPECT_EQ(d.Bits() & kAllLogBits, kAllLogBits);
  d.logs.StopLogging(QEL_LOG_MASK_ACQUISITION);
  EXPECT_EQ(d.Bits() & kAllLogBits, QEL_STATUS_ST_LOGGING);
  EXPECT_FALSE(d.logs.Td().IsOpen());
  EXPECT_FALSE(d.logs.Fd().IsOpen());
  EXPECT_FALSE(d.logs.Image().IsOpen());
  const uint8_t block[32] = {};
  d.logs.Write(QEL_LOG_ID_STATUS, block, sizeof block);
  // The FD log is already closed here, so this write has to return without throwing.
  d.logs.Write(QEL_LOG_ID_FD, block, sizeof block);
  // A second stop of closed logs changes no bit and logs nothing.
  d.logs.StopLogging(QEL_LOG_MASK_ACQUISITION);
  EXPECT_TRUE(d.status.IsBitSet(QEL_STATUS_ST_LOGGING));
  d.logs.StopLogging(QEL_LOG_ID_STATUS);
  LogResetForTest();

  const std::string log = ReadFileText(d.root.LogFile());
  const char* const lines[] = {
      "StartLogging: Setting QEL_STATUS_TD_LOGGING", "StartLogging: Setting QEL_STATUS_FD_LOGGING",
      "StartLogging: Setting QEL_STATUS_IM_LOGGING", "StartLogging: Setting QEL_STATUS_ST_LOGGING",
      "StopLogging: Clearing QEL_STATUS_TD_LOGGING", "StopLogging: Clearing QEL_STATUS_FD_LOGGING",
      "StopLogging: Clearing QEL_STATUS_IM_LOGGING", "StopLogging: Clearing QEL_STATUS_ST_LOGGING",
  };
  // Exactly one of each line also proves that the repeated stop logged nothing.
  for (const char* line : lines) {
    EXPECT_EQ(Occurrences(log, line), 1u) << line << " in:\n" << log;
  }
  // One setting and one clearing line make two; a third mention would mean the bit was touched in
  // between.
  EXPECT_EQ(Occurrences(log, "QEL_STATUS_ST_LOGGING"), 2u) << "the status log stopped with the others:\n" << log;
  // The status log took the line written after the stop.
  EXPECT_EQ(Occurrences(ReadFileText(d.Path(d.logs.Status().LogfileName())), "\n"), 1u);
}

TEST(DatalogCollection, NameRequestsReachLogsAndConfiguration) {
  DeviceLogs d;
  // These references are taken before the names change, and the checks at the end read the new
  // names through them.
  const auto& td = d.config.Settings().Td();
  const auto& fd = d.config.Settings().Fd();
  const auto& camera = d.config.Array().Camera();
  d.logs.UpdateLogfileName(QEL_LOG_ID_TD, "t.log");
  d.logs.UpdateLogfileName(QEL_LOG_ID_FD, "f.log");
  d.logs.UpdateLogfileName(QEL_LOG_ID_IMAGE, "i.bin");
  d.logs.UpdateLogfileName(QEL_LOG_ID_STATUS, "s.log");
  d.logs.UpdateLogfileName(QEL_LOG_ID_XML, "c.xml");
  // An id of 8 must leave every name as set above, which the checks below confirm.
  d.logs.UpdateLogfileName(8, "ignored.log");
  const struct {
    const QelDataLog& log;
    const char* name;
  } logs[] = {{d.logs.Td(), "t.log"}, {d.logs.Fd(), "f.log"}, {d.logs.Image(), "i.bin"}, {d.logs.Status(), "s.log"}};
  for (const auto& l : logs) {
    EXPECT_EQ(l.log.LogfileName(), l.name);
    // The XML name was given once and has to reach all four logs.
    EXPECT_EQ(l.log.XmlFilename(), "c.xml");
  }
  EXPECT_EQ(td.LogPath, "t.log");
  EXPECT_EQ(fd.LogPath, "f.log");
  EXPECT_EQ(camera.ImageLogPath, "i.bin");
}

// Logs of one request start in the order TD, FD, image, and a failure ends the request without
// undoing what was already started.
TEST(DatalogCollection, FailedStartKeepsEarlierLogsOfTheRequest) {
  const struct {
    const char* name;
    std::string fdName;
    QelErrorCode code;
  } cases[] = {
      {"missing folder", "C:\\Data\\Orvane\\missing\\run_FD.log", kUnableToOpenLogfile},
      {"no name", "", kUnableToOpenLogfile},
      {"a name that climbs out of the root", "C:\\Data\\..\\..\\run_FD.log", kUnableToOpenLogfile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceLogs d;
    d.logs.UpdateLogfileName(QEL_LOG_ID_TD, DeviceLogs::Name("run_TD.log"));
    d.logs.UpdateLogfileName(QEL_LOG_ID_FD, c.fdName);
    // This name is a good one, so the image log can only stay closed because the start ended at
    // FD.
    d.logs.UpdateLogfileName(QEL_LOG_ID_IMAGE, DeviceLogs::Name("run_IMAGE.bin"));
    EXPECT_EQ(ThrownCode([&] { d.logs.StartLogging(QEL_LOG_MASK_ACQUISITION); }), c.code);
    // TD went first and stays open; FD failed, image was not reached.
    EXPECT_EQ(d.Bits() & kAllLogBits, QEL_STATUS_TD_LOGGING);
    EXPECT_TRUE(d.logs.Td().IsOpen());
    EXPECT_FALSE(d.logs.Fd().IsOpen());
    EXPECT_FALSE(d.logs.Image().IsOpen());
  }
}

// The second collection shares the status word of the first, whose own logs are never started, so
// the bit can only come from the inner one. No stop is called: leaving the block with the log open
// must clear the bit.
TEST(DatalogCollection, DestroyedDeviceClearsItsBits) {
  DeviceLogs d;
  {
    QelDatalogCollection other(d.config, d.status);
    other.UpdateLogfileName(QEL_LOG_ID_STATUS, DeviceLogs::Name("gone_STATUS.log"));
    other.StartLogging(QEL_LOG_ID_STATUS);
    EXPECT_TRUE(d.status.IsBitSet(QEL_STATUS_ST_LOGGING));
  }
  EXPECT_FALSE(d.status.IsBitSet(QEL_STATUS_ST_LOGGING));
}

}  // namespace
