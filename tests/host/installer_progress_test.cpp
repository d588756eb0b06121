// The command line's progress display on the test clock: the service's
// progress file is made, grown and removed at given times of the display, as
// the service's flash maintenance does (its length in bytes is the percent
// done; every operation removes and makes it anew; a finished one leaves it
// at its final length; re-detection removes it).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "service/host/service_installer.h"
#include "tests/support/temp_root.h"
#include "tests/support/virtual_clock.h"

namespace {

constexpr const char* kLog = "C:\\Program Files\\Orvane\\QelAccess\\Logfiles\\qelsvc.log";
constexpr const char* kProgressFile = "C:\\Program Files\\Orvane\\QelAccess\\Temp\\progress.tmp";

// What the installer prints, caught in memory.
class CapturedOutput {
 public:
  CapturedOutput() : mFile(::open_memstream(&mBuffer, &mSize)) {}
  ~CapturedOutput() {
    std::fclose(mFile);
    std::free(mBuffer);
  }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;
  FILE* File() const { return mFile; }
  std::string Text() {
    std::fflush(mFile);
    return std::string(mBuffer, mSize);
  }

 private:
  char* mBuffer = nullptr;
  size_t mSize = 0;
  FILE* mFile;
};

// The progress file as the service handles it.
struct Step {
  enum Kind { kMake, kGrow, kRemove } kind;
  uint64_t atMs;  // virtual time of the display
  int bytes;      // length after a make or grow
};

void Apply(const std::string& path, const Step& step) {
  if (step.kind != Step::kGrow) ::unlink(path.c_str());
  if (step.kind == Step::kRemove) return;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  ASSERT_GE(fd, 0);
  const off_t have = ::lseek(fd, 0, SEEK_END);
  const std::string more(static_cast<size_t>(step.bytes - have), 'G');
  ASSERT_EQ(::write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
  ::close(fd);
}

std::string Shown(std::vector<int> percents) {
  std::string text;
  for (int p : percents) text += "\r  progress: " + std::to_string(p) + "% complete";
  return text;
}

const std::string kNoProgress = std::string("Unable to provide progress. Check logfile, ") + kLog + ", for status.\n";
const std::string kStillActive =
    std::string("Operation still active, or unexpectedly stopped. Check logfile, ") + kLog + ", for status\n";

struct ProgressCase {
  const char* name;
  int staleBytes;  // a file an earlier operation left (-1: none)
  std::vector<Step> steps;
  int seconds;
  bool complete;
  std::string output;
  uint64_t elapsedMs;  // virtual time the display took
};

class InstallerProgressTest : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(InstallerProgressTest, ShowsTheFileOfThisOperation) {
  const ProgressCase& c = GetParam();
  TempRoot root;
  const std::string path = root.Map(kProgressFile);
  if (c.staleBytes >= 0) Apply(path, {Step::kMake, 0, c.staleBytes});

  CapturedOutput out;
  QelServiceInstaller installer("QelService", out.File());
  VirtualClock clock;
  size_t next = 0;
  clock.OnSleep([&](uint64_t elapsedMs) {
    for (; next < c.steps.size() && c.steps[next].atMs <= elapsedMs; ++next) Apply(path, c.steps[next]);
  });
  // Noted as the command line does before it sends the control.
  installer.NoteStaleProgress();

  EXPECT_EQ(installer.WaitService100(c.seconds), c.complete);
  EXPECT_EQ(out.Text(), c.output);
  EXPECT_EQ(clock.SleptMs(), c.elapsedMs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallerProgressTest,
    ::testing::Values(
        // Tried every 100 ms; given up after 5 s.
        ProgressCase{"NoFile", -1, {}, 90, false, "\n" + kNoProgress, 5000},
        ProgressCase{"ReachesHundred",
                     -1,
                     {{Step::kMake, 300, 10}, {Step::kGrow, 2500, 60}, {Step::kGrow, 3500, 100}},
                     90,
                     true,
                     "\n" + Shown({10, 10, 60, 100}) + "\n",
                     300 + 4000},
        // A length past 100 is shown as 100.
        ProgressCase{"PastHundred", -1, {{Step::kMake, 100, 120}}, 90, true, "\n" + Shown({100}) + "\n", 1100},
        ProgressCase{"StuckAtForty",
                     -1,
                     {{Step::kMake, 0, 40}},
                     90,
                     false,
                     "\n" + Shown(std::vector<int>(90, 40)) + "\n" + kStillActive,
                     100 + 90000},
        // The last operation's 100 % is not this one's.
        ProgressCase{"StaleHundredOnly", 100, {}, 90, false, "\n" + kNoProgress, 5000},
        ProgressCase{"StaleHundredThenFresh",
                     100,
                     {{Step::kMake, 1500, 0}, {Step::kGrow, 2000, 30}, {Step::kGrow, 3000, 100}},
                     90,
                     true,
                     "\n" + Shown({30, 100}) + "\n",
                     1500 + 2000},
        // Re-detection removes the file moments after its last percent.
        ProgressCase{"RemovedAfterHundred",
                     -1,
                     {{Step::kMake, 200, 50}, {Step::kGrow, 1000, 100}, {Step::kRemove, 1100, 0}},
                     90,
                     true,
                     "\n" + Shown({100}) + "\n",
                     1200},
        ProgressCase{"RemovedBeforeHundred",
                     -1,
                     {{Step::kMake, 200, 50}, {Step::kRemove, 1100, 0}},
                     3,
                     false,
                     "\n" + Shown({50, 50, 50}) + "\n" + kStillActive,
                     200 + 3000},
        // The operation started again: the newer file is followed.
        ProgressCase{"NewerFileAtThePath",
                     -1,
                     {{Step::kMake, 100, 40}, {Step::kMake, 1500, 70}, {Step::kGrow, 2500, 100}},
                     90,
                     true,
                     "\n" + Shown({40, 70, 100}) + "\n",
                     100 + 3000}),
    [](const ::testing::TestParamInfo<ProgressCase>& info) { return info.param.name; });

}  // namespace
