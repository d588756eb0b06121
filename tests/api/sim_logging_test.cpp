// Data logs named by the application and written by QelService on the
// simulated device, then replayed through the library's playback sources:
// the files sit under the mapped root with the Windows paths in their
// headers, and replaying them gives exactly the frames read live. Links
// planted below the root are refused with the code of what cannot be made
// there, also on a root spelled with "//" and reached through a link.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "QelApi.h"
#include "tests/api/sim_service_fixture.h"
#include "tests/service/scm_fixture.h"
#include "tests/support/datalog_reader.h"
#include "tests/support/temp_root.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kTdFd = 3;
constexpr const char* kTdPath = "C:\\Data\\Orvane\\run\\run_TD.log";
constexpr const char* kFdPath = "C:\\Data\\Orvane\\run\\run_FD.log";
constexpr const char* kXmlPath = "C:\\Data\\Orvane\\run\\run.xml";

using SimLogging = SimServiceTest;

// The whole records of a data log: one a frame.
size_t WholeRecords(const DatalogFile& file) {
  return static_cast<size_t>(
      std::count_if(file.records.begin(), file.records.end(), [](const DatalogRecord& r) { return r.whole; }));
}

TEST_F(SimLogging, NamedLogsReplayAsReadLive) {
  constexpr uint32_t kBlock = 128;
  Configure(25000, kBlock, true);
  uint32_t mics = 0;
  ASSERT_EQ(QelGetMicrophoneCount(&mics), 0u);
  const uint32_t values = mics * kBlock;

  ASSERT_EQ(QelSetLogfileName("run"), 0u);
  ASSERT_EQ(QelStartTimeDomainLogging(), 0u);
  ASSERT_EQ(QelStartFrequencyDomainLogging(), 0u);
  // The logs stop while acquisition still runs, and frames are read on
  // until more have come than the logs hold, so that every logged frame
  // reaches the reader too (the stop of acquisition flushes the frames
  // still on their way: they are logged but never read).
  size_t loggedTd = 0;
  size_t loggedFd = 0;
  const ReadFrames live = Acquire(
      2.0, 0, values,
      [&] {
        EXPECT_EQ(Qel00000160(kTdFd), 0u);
        loggedTd = WholeRecords(ReadDatalogFile(root.Root().Map(kTdPath)));
        loggedFd = WholeRecords(ReadDatalogFile(root.Root().Map(kFdPath)));
      },
      [&](const ReadFrames& frames) { return frames.td.size() > loggedTd && frames.fd.size() > loggedFd; });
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
  // The logs hold the frames from the start to the stop of logging: the
  // first ones read live, frame for frame.
  EXPECT_EQ(replayed.td.size(), loggedTd);
  EXPECT_EQ(replayed.fd.size(), loggedFd);
  ASSERT_GT(replayed.td.size(), 100u);
  ASSERT_LT(replayed.td.size(), live.td.size());
  ASSERT_GT(replayed.fd.size(), 100u);
  ASSERT_LT(replayed.fd.size(), live.fd.size());
  EXPECT_TRUE(std::equal(replayed.td.begin(), replayed.td.end(), live.td.begin()));
  EXPECT_TRUE(std::equal(replayed.fd.begin(), replayed.fd.end(), live.fd.begin()));
}

// The names in a folder (links included, not followed), sorted.
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A link planted below the root is refused with the code of the file or
// folder that cannot be made there, and nothing is written anywhere: the
// log root (0x23200425), a saved configuration (0x23200424), and a start
// whose configuration XML sits behind a link (0x23200424), which leaves no
// log file of it in the service either. Without the link the start logs.
TEST_F(SimLogging, LinksBelowTheRootAreRefusedWithTheirCodesAndWriteNothing) {
  const TempRoot& r = root.Root();
  const std::string elsewhere = r.Path() + "/elsewhere";
  const std::string run = r.Map("C:\\Data\\Orvane\\run");
  fs::create_directories(elsewhere);
  fs::create_directories(run);
  { std::ofstream(elsewhere + "/run.xml") << "keep"; }
  ASSERT_EQ(::symlink(elsewhere.c_str(), r.Map("C:\\Data\\Orvane\\linked").c_str()), 0);
  ASSERT_EQ(::symlink((elsewhere + "/run.xml").c_str(), r.Map(kXmlPath).c_str()), 0);

  EXPECT_EQ(QelSetLogfileRoot("linked"), 0x23200425u);
  EXPECT_EQ(QelSaveConfiguration("C:\\Data\\Orvane\\linked\\saved.xml"), 0x23200424u);
  EXPECT_EQ(QelSaveConfiguration(r.Map("C:\\Data\\Orvane\\linked\\saved.xml").c_str()), 0x23200424u);
  Configure(25000, 128, false);
  ASSERT_EQ(QelSetLogfileName("run"), 0u);
  ASSERT_EQ(QelStartTimeDomainLogging(), 0u);
  EXPECT_EQ(QelStart(), 0x23200424u) << root.Log();
  EXPECT_EQ(NamesIn(run), std::vector<std::string>{"run.xml"}) << "a file of the refused start";
  EXPECT_EQ(NamesIn(elsewhere), std::vector<std::string>{"run.xml"});
  EXPECT_EQ(ReadFileText(elsewhere + "/run.xml"), "keep");

  ASSERT_TRUE(fs::remove(r.Map(kXmlPath)));
  ASSERT_EQ(QelStart(), 0u) << root.Log();
  EXPECT_EQ(QelStop(), 0u);
  EXPECT_EQ(NamesIn(run), (std::vector<std::string>{"run.xml", "run_TD.log"}));
  EXPECT_TRUE(ReadDatalogFile(r.Map(kTdPath)).ok);
  EXPECT_EQ(NamesIn(elsewhere), std::vector<std::string>{"run.xml"});
}

// The service and the library on a root spelled with "//" and reached
// through a link of the installer's (QEL_ROOT is "/tmp//<link>"): it is
// installed, and paths below the root count as below whichever way they
// name it (through the link, through the folder it resolves to), so a link
// planted there is refused and nothing is written through it, while logs
// and their XML are written below the root as usual.
class SimLinkedRoot : public SimServiceTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(::symlink(root.Root().Path().c_str(), link.c_str()), 0);
    const fs::path path(link);
    spelled.emplace("QEL_ROOT", path.parent_path().string() + "//" + path.filename().string());
    SimServiceTest::SetUp();
  }
  void TearDown() override {
    SimServiceTest::TearDown();
    ::unlink(link.c_str());
  }

  const std::string link = root.Root().Path() + "-link";
  std::optional<ScopedEnv> spelled;
};

TEST_F(SimLinkedRoot, PathsBelowTheRootCountAsBelowHoweverTheRootIsSpelled) {
  const TempRoot& r = root.Root();
  const std::string real = fs::canonical(r.Path()).string();
  const std::string elsewhere = real + "/elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(r.Map("C:\\Data\\Orvane"));
  ASSERT_EQ(::symlink(elsewhere.c_str(), r.Map("C:\\Data\\Orvane\\linked").c_str()), 0);
  const std::string orvane = "/drives/C/Data/Orvane";
  for (const std::string& folder : {real + orvane, link + orvane, link + "//drives/./C/Data//Orvane/"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(QelSaveConfiguration((folder + "/linked/saved.xml").c_str()), 0x23200424u);
  }
  EXPECT_EQ(QelSetLogfileRoot("linked\\runs"), 0x23200425u);
  EXPECT_TRUE(fs::is_empty(elsewhere)) << "written through the link";

  ASSERT_EQ(QelSaveConfiguration((real + orvane + "/saved.xml").c_str()), 0u);
  EXPECT_FALSE(ReadFileText(real + orvane + "/saved.xml").empty());
  Configure(25000, 128, false);
  ASSERT_EQ(QelSetLogfileName("run"), 0u);
  ASSERT_EQ(QelStartTimeDomainLogging(), 0u);
  ASSERT_EQ(QelStart(), 0u) << root.Log();
  EXPECT_EQ(QelStop(), 0u);
  EXPECT_TRUE(ReadDatalogFile(r.Map(kTdPath)).ok);
  EXPECT_FALSE(ReadFileText(r.Map(kXmlPath)).empty());
}

}  // namespace
