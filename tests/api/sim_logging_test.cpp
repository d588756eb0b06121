// Data logs named by the application and written by QelService on the
// simulated device, then replayed through the library's playback sources:
// the files sit under the mapped root with the Windows paths in their
// headers, and replaying them gives exactly the frames read live.
#include <algorithm>
#include <cstdint>
#include <string>

#include "QelApi.h"
#include "tests/api/sim_service_fixture.h"
#include "tests/support/datalog_reader.h"
#include "tests/support/temp_root.h"

namespace {

constexpr uint32_t kTdFd = 3;
constexpr const char* kTdPath = "C:\\Data\\Orvane\\run\\run_TD.log";
constexpr const char* kFdPath = "C:\\Data\\Orvane\\run\\run_FD.log";
constexpr const char* kXmlPath = "C:\\Data\\Orvane\\run\\run.xml";

using SimLogging = SimServiceTest;

TEST_F(SimLogging, NamedLogsReplayAsReadLive) {
  constexpr uint32_t kBlock = 128;
  Configure(25000, kBlock, true);
  uint32_t mics = 0;
  ASSERT_EQ(QelGetMicrophoneCount(&mics), 0u);
  const uint32_t values = mics * kBlock;

  ASSERT_EQ(QelSetLogfileName("run"), 0u);
  ASSERT_EQ(QelStartTimeDomainLogging(), 0u);
  ASSERT_EQ(QelStartFrequencyDomainLogging(), 0u);
  // The logs stop while acquisition still runs, so that every logged frame
  // reaches the reader too (frames still on their way at a stop of
  // acquisition are logged but never read).
  const ReadFrames live = Acquire(2.0, 0, values, [] { EXPECT_EQ(Qel00000160(kTdFd), 0u); });
  // About 390 frames of each kind in 2 s.
  ASSERT_GT(live.td.size(), 100u);
  ASSERT_GT(live.fd.size(), 100u);

  for (const char* path : {kTdPath, kFdPath}) {
    const DatalogFile file = ReadDatalogFile(root.Root().Map(path));
    ASSERT_TRUE(file.ok) << path << ": " << file.error;
    EXPECT_EQ(file.LogfilePath(), path);
    EXPECT_EQ(file.XmlFilename(), kXmlPath);
  }
  const std::string xml = ReadFileText(root.Root().Map(kXmlPath));
  EXPECT_NE(xml.find(kTdPath), std::string::npos) << xml;
  EXPECT_NE(xml.find(kFdPath), std::string::npos) << xml;

  uint32_t set = 0;
  ASSERT_EQ(QelSetTimeDomainSourceFile(kTdPath, &set), 0u);
  EXPECT_EQ(set, 1u);
  ASSERT_EQ(QelSetFrequencyDomainSourceFile(kFdPath, &set), 0u);
  EXPECT_EQ(set, 1u);
  ASSERT_EQ(QelStart(), 0u);
  const ReadFrames replayed = Drain(values);
  EXPECT_EQ(QelStop(), 0u);
  fprintf(stderr, "DBG live %zu first %x last %x; replay %zu first %x last %x; fd %zu %zu\n", live.td.size(), live.td.front()[0], live.td.back()[0], replayed.td.size(), replayed.td.front()[0], replayed.td.back()[0], live.fd.size(), replayed.fd.size());
  { std::string l = root.Log(); fprintf(stderr, "DBGLOG %s\n", l.substr(l.size() > 6000 ? l.size() - 6000 : 0).c_str()); }
  // The logs hold the frames from the start to the stop of logging: the
  // first ones read live, frame for frame.
  ASSERT_GT(replayed.td.size(), 100u);
  ASSERT_LT(replayed.td.size(), live.td.size());
  ASSERT_GT(replayed.fd.size(), 100u);
  ASSERT_LT(replayed.fd.size(), live.fd.size());
  EXPECT_TRUE(std::equal(replayed.td.begin(), replayed.td.end(), live.td.begin()));
  EXPECT_TRUE(std::equal(replayed.fd.begin(), replayed.fd.end(), live.fd.begin()));
}

}  // namespace
