// The TD log's record stream: where record headers fall, the frame counts
// they carry, and the factor that scales the count to device frames.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/runtime/status_bits.h"
#include "tests/logs/datalog_fixture.h"
#include "tests/support/datalog_reader.h"

namespace {

enum class Op { Start, Stop, PreAlign, Reset, Data };

struct Step {
  Op op;
  std::vector<uint32_t> pieces;  // Data: the sizes of the successive Write calls
};

// One record as a file must hold it: the frame count in its header and the
// bytes of that frame present after it (kFrameBytes when whole, fewer for
// the last record of a file that stopped mid-frame, 0 for a bare header).
struct Rec {
  uint32_t count;
  uint32_t bytes;
};

// Runs the steps on a fresh device's logs, which took their frame size. The test stream restarts where
// the device restarts it (PreAlign, Reset); the names of the files that
// the starts created are collected in order. The log stops at the end.
std::vector<std::string> RunSteps(DeviceLogs& d, const std::vector<Step>& steps) {
  std::vector<std::string> files;
  uint64_t offset = 0;
  d.logs.UpdateLogfileName(QEL_LOG_ID_TD, DeviceLogs::Name("run_TD.log"));
  d.logs.SetFrameSizes();
  for (const Step& step : steps) {
    switch (step.op) {
      case Op::Start:
        d.logs.StartLogging(QEL_LOG_ID_TD);
        files.push_back(d.logs.Td().LogfileName());
        break;
      case Op::Stop: d.logs.StopLogging(QEL_LOG_ID_TD); break;
      case Op::PreAlign:
        d.logs.PreAlign();
        offset = 0;
        break;
      case Op::Reset:
        d.logs.Reset();
        offset = 0;
        break;
      case Op::Data:
        for (uint32_t n : step.pieces) {
          const std::string bytes = StreamBytes(offset, n);
          d.logs.Write(QEL_LOG_ID_TD, bytes.data(), n);
          offset += n;
        }
        break;
    }
  }
  d.logs.StopLogging(QEL_LOG_ID_TD);
  return files;
}

void ExpectRecords(const std::string& path, const std::vector<Rec>& expected, uint64_t firstStreamOffset = 0) {
  const DatalogFile file = ReadDatalogFile(path);
  ASSERT_TRUE(file.ok) << file.error;
  EXPECT_EQ(file.DataType(), "_ORVMIC");
  EXPECT_EQ(file.trailing, "");
  ASSERT_EQ(file.records.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    const DatalogRecord& r = file.records[i];
    EXPECT_EQ(r.tag, "_ORVMIC");
    EXPECT_EQ(r.length, kFrameBytes);
    EXPECT_EQ(r.frameCount, expected[i].count);
    EXPECT_EQ(r.whole, expected[i].bytes == kFrameBytes);
    EXPECT_EQ(r.payload, StreamBytes(firstStreamOffset + uint64_t{expected[i].count} * kFrameBytes, expected[i].bytes));
  }
}

TEST(TdStream, RecordsHoldWholeFramesWithTheirCounts) {
  constexpr uint32_t F = kFrameBytes;
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::vector<Rec>> files;
  } cases[] = {
      {"started before data, one frame per call",
       {{Op::Start, {}}, {Op::Data, {F}}},
       {{{0, F}, {1, 0}}}},
      {"started before data, half frames",
       {{Op::Start, {}}, {Op::Data, {F / 2, F / 2, F / 2}}},
       {{{0, F}, {1, F / 2}}}},
      {"started before data, a frame end inside a piece and calls of two frames",
       {{Op::Start, {}}, {Op::Data, {7, F - 7, 2 * F, 5}}},
       {{{0, F}, {1, F}, {2, F}, {3, 5}}}},
      {"started mid-frame: nothing before the next frame end",
       {{Op::Data, {13}}, {Op::Start, {}}, {Op::Data, {3 * F}}},
       {{{1, F}, {2, F}, {3, 13}}}},
      {"started mid-frame, the first frame end at a piece end",
       {{Op::Data, {28}}, {Op::Start, {}}, {Op::Data, {F - 28, F}}},
       {{{1, F}, {2, 0}}}},
      {"PreAlign aligns a log that waited for a frame end",
       {{Op::Data, {13}}, {Op::Start, {}}, {Op::PreAlign, {}}, {Op::Data, {2 * F, 1}}},
       {{{0, F}, {1, F}, {2, 1}}}},
      {"stopped and restarted within one acquisition",
       {{Op::PreAlign, {}}, {Op::Start, {}}, {Op::Data, {200}}, {Op::Stop, {}}, {Op::Data, {100}},
        {Op::Start, {}}, {Op::Data, {300}}},
       {{{0, F}, {1, 200 - F}}, {{3, F}, {4, 600 - 4 * F}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceLogs d;
    const std::vector<std::string> files = RunSteps(d, c.steps);
    ASSERT_EQ(files.size(), c.files.size());
    for (size_t f = 0; f < files.size(); ++f) {
      SCOPED_TRACE(files[f]);
      ExpectRecords(d.Path(files[f]), c.files[f]);
    }
  }
}

TEST(TdStream, FactorScalesTheCountToDeviceFrames) {
  DeviceLogs d;
  QelConfigRegisters& r = d.config.Registers();
  const std::string frames = StreamBytes(0, 10 * kFrameBytes);
  const struct {
    uint32_t skip;
    uint32_t take;
    uint32_t frames;
    float factor;
    uint32_t count;
  } cases[] = {
      {0, 1, 10, 1.0f, 10}, {3, 1, 10, 4.0f, 40}, {2, 4, 10, 1.5f, 15},
      {2, 4, 3, 1.5f, 4},   {3, 0, 10, 4.0f, 40}, {0, 0, 10, 1.0f, 10},
  };
  d.StartAll(QEL_LOG_ID_FD);
  for (const auto& c : cases) {
    SCOPED_TRACE("skip " + std::to_string(c.skip) + " take " + std::to_string(c.take));
    r.RegisterSet(QEL_REG_SKIP, c.skip);
    r.RegisterSet(QEL_REG_TAKE, c.take);
    d.logs.SetFrameSizes();
    d.logs.PreAlign();
    d.logs.Write(QEL_LOG_ID_TD, frames.data(), c.frames * kFrameBytes);
    EXPECT_EQ(d.logs.Td().Factor(), c.factor);
    EXPECT_EQ(d.logs.Td().FrameCount(), c.count);
    d.logs.Write(QEL_LOG_ID_FD, "fd", 2);
  }
  // SKIP back to 0 between two starts of acquisition: factor 1 again for
  // the frames already counted.
  r.RegisterSet(QEL_REG_SKIP, 3);
  r.RegisterSet(QEL_REG_TAKE, 1);
  d.logs.SetFrameSizes();
  EXPECT_EQ(d.logs.Td().FrameCount(), 40u);
  r.RegisterSet(QEL_REG_SKIP, 0);
  d.logs.SetFrameSizes();
  EXPECT_EQ(d.logs.Td().FrameCount(), 10u);

  // The FD records carried the scaled counts.
  d.logs.StopLogging(QEL_LOG_ID_FD);
  const DatalogFile fd = ReadDatalogFile(d.Path(d.logs.Fd().LogfileName()));
  ASSERT_TRUE(fd.ok) << fd.error;
  std::vector<uint32_t> counts;
  for (const DatalogRecord& record : fd.records) counts.push_back(record.frameCount);
  EXPECT_EQ(counts, (std::vector<uint32_t>{10, 40, 15, 4, 40, 10}));
}

TEST(TdStream, NewFrameSizeRestartsTheCount) {
  DeviceLogs d;
  QelConfigRegisters& r = d.config.Registers();
  r.RegisterSet(QEL_REG_NUM_MICS, 2);
  d.StartAll(QEL_LOG_ID_TD);
  d.logs.PreAlign();
  const std::string bytes = StreamBytes(0, 2 * kFrameBytes + 200);
  d.logs.Write(QEL_LOG_ID_TD, bytes.data(), 200);
  // Now 200 bytes into a 256-byte frame: a frame of 128 bytes cannot be
  // continued from there.
  r.RegisterSet(QEL_REG_NUM_MICS, 1);
  d.logs.SetFrameSizes();
  EXPECT_EQ(d.logs.Td().FrameBytes(), kFrameBytes);
  EXPECT_EQ(d.logs.Td().FramePosition(), 0u);
  d.logs.Write(QEL_LOG_ID_TD, bytes.data(), 2 * kFrameBytes + 5);
  EXPECT_EQ(d.logs.Td().FrameCount(), 2u);
  EXPECT_EQ(d.logs.Td().FramePosition(), 5u);
}

TEST(TdStream, NoFrameSizeNoCount) {
  DeviceLogs d;
  // Data before any frame size was taken is ignored, even by an open log.
  d.StartAll(QEL_LOG_ID_TD);
  d.config.Registers().RegisterSet(QEL_REG_NUM_MICS, 0);
  d.logs.SetFrameSizes();
  const std::string bytes = StreamBytes(0, 3 * kFrameBytes);
  d.logs.Write(QEL_LOG_ID_TD, bytes.data(), static_cast<uint32_t>(bytes.size()));
  EXPECT_EQ(d.logs.Td().TotalBytes(), 0u);
  EXPECT_EQ(d.logs.Td().FrameCount(), 0u);
  d.logs.StopLogging(QEL_LOG_ID_TD);
  const DatalogFile file = ReadDatalogFile(d.Path(d.logs.Td().LogfileName()));
  ASSERT_TRUE(file.ok) << file.error;
  EXPECT_TRUE(file.records.empty());
}

}  // namespace
