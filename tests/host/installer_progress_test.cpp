// The command line's progress display on the test clock: the service's
// progress file is made, grown and removed at given times of the display, as
// the service's flash maintenance does (its length in bytes is the percent
// done; every operation removes and makes it anew; a finished one leaves it
// at its final length; re-detection removes it), and a failing operation
// leaves its reason in the failure file beside it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "service/host/progress_file_watch.h"
#include "service/host/service_installer.h"
#include "tests/support/temp_root.h"
#include "tests/support/virtual_clock.h"

namespace {

constexpr const char* kLog = "C:\\Program Files\\Orvane\\QelAccess\\Logfiles\\qelsvc.log";
constexpr const char* kProgressFile = "C:\\Program Files\\Orvane\\QelAccess\\Temp\\progress.tmp";
constexpr const char* kFailureFile = "C:\\Program Files\\Orvane\\QelAccess\\Temp\\progress.err";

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

// The progress file as the service handles it, and its failure file.
struct Step {
  enum Kind { kMake, kGrow, kRemove, kFail, kFailMore } kind;
  uint64_t atMs;     // virtual time of the display
  int bytes;         // length after a make or grow
  std::string text = {};  // the failure file's text (kFail makes it anew, kFailMore adds to it)
};

void Apply(const TempRoot& root, const Step& step) {
  if (step.kind == Step::kFail || step.kind == Step::kFailMore) {
    const std::string failure = root.Map(kFailureFile);
    if (step.kind == Step::kFail) ::unlink(failure.c_str());
    const int fd = ::open(failure.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, step.text.data(), step.text.size()), static_cast<ssize_t>(step.text.size()));
    ::close(fd);
    return;
  }
  const std::string path = root.Map(kProgressFile);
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

constexpr int kDone = QelServiceInstaller::kExitDone;
constexpr int kFailed = QelServiceInstaller::kExitFailed;
constexpr int kNotDone = QelServiceInstaller::kExitNotDone;

const std::string kNoUpgradeFile =
    "Upgrade failed: Cannot open file: errno = 2 (No such file or directory): C:\\Program "
    "Files\\Orvane\\QelAccess\\Temp\\upgrade.bin";

struct ProgressCase {
  const char* name;
  int staleBytes;  // a file an earlier operation left (-1: none)
  std::vector<Step> steps;
  int seconds;
  int status;  // the command's exit status
  std::string output;
  uint64_t elapsedMs;  // virtual time the display took
  std::string staleFailure = {};  // a failure file an earlier operation left ("": none)
};

class InstallerProgressTest : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(InstallerProgressTest, ShowsTheFileOfThisOperation) {
  const ProgressCase& c = GetParam();
  TempRoot root;
  if (c.staleBytes >= 0) Apply(root, {Step::kMake, 0, c.staleBytes});
  if (!c.staleFailure.empty()) Apply(root, {Step::kFail, 0, 0, c.staleFailure});

  CapturedOutput out;
  QelServiceInstaller installer("QelService", out.File());
  VirtualClock clock;
  size_t next = 0;
  clock.OnSleep([&](uint64_t elapsedMs) {
    for (; next < c.steps.size() && c.steps[next].atMs <= elapsedMs; ++next) Apply(root, c.steps[next]);
  });
  // Noted as the command line does before it sends the control.
  installer.NoteStaleProgress();

  EXPECT_EQ(installer.WaitService100(c.seconds), c.status);
  EXPECT_EQ(out.Text(), c.output);
  EXPECT_EQ(clock.SleptMs(), c.elapsedMs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallerProgressTest,
    ::testing::Values(
        // Tried every 100 ms; given up after 5 s.
        ProgressCase{"NoFile", -1, {}, 90, kNotDone, "\n" + kNoProgress, 5000},
        ProgressCase{"ReachesHundred",
                     -1,
                     {{Step::kMake, 300, 10}, {Step::kGrow, 2500, 60}, {Step::kGrow, 3500, 100}},
                     90,
                     kDone,
                     "\n" + Shown({10, 10, 60, 100}) + "\n",
                     300 + 4000},
        // A length past 100 is shown as 100.
        ProgressCase{"PastHundred", -1, {{Step::kMake, 100, 120}}, 90, kDone, "\n" + Shown({100}) + "\n", 1100},
        ProgressCase{"StuckAtForty",
                     -1,
                     {{Step::kMake, 0, 40}},
                     90,
                     kNotDone,
                     "\n" + Shown(std::vector<int>(90, 40)) + "\n" + kStillActive,
                     100 + 90000},
        // The last operation's 100 % is not this one's.
        ProgressCase{"StaleHundredOnly", 100, {}, 90, kNotDone, "\n" + kNoProgress, 5000},
        ProgressCase{"StaleHundredThenFresh",
                     100,
                     {{Step::kMake, 1500, 0}, {Step::kGrow, 2000, 30}, {Step::kGrow, 3000, 100}},
                     90,
                     kDone,
                     "\n" + Shown({30, 100}) + "\n",
                     1500 + 2000},
        // Re-detection removes the file moments after its last percent.
        ProgressCase{"RemovedAfterHundred",
                     -1,
                     {{Step::kMake, 200, 50}, {Step::kGrow, 1000, 100}, {Step::kRemove, 1100, 0}},
                     90,
                     kDone,
                     "\n" + Shown({100}) + "\n",
                     1200},
        ProgressCase{"RemovedBeforeHundred",
                     -1,
                     {{Step::kMake, 200, 50}, {Step::kRemove, 1100, 0}},
                     3,
                     kNotDone,
                     "\n" + Shown({50, 50, 50}) + "\n" + kStillActive,
                     200 + 3000},
        // The operation started again: the newer file is followed.
        ProgressCase{"NewerFileAtThePath",
                     -1,
                     {{Step::kMake, 100, 40}, {Step::kMake, 1500, 70}, {Step::kGrow, 2500, 100}},
                     90,
                     kDone,
                     "\n" + Shown({40, 70, 100}) + "\n",
                     100 + 3000},
        // A failure ends the display at the next look, with its reason.
        ProgressCase{"FailsAtFivePercent",
                     -1,
                     {{Step::kMake, 100, 5}, {Step::kFail, 1500, 0, kNoUpgradeFile + "\n"}, {Step::kRemove, 1600, 0}},
                     90,
                     kFailed,
                     "\n" + Shown({5, 5}) + "\n" + kNoUpgradeFile + "\n",
                     100 + 2000},
        // Failed, and the progress file gone with re-detection, before the
        // display found it.
        ProgressCase{"FailsBeforeItsProgressIsSeen",
                     -1,
                     {{Step::kFail, 300, 0, kNoUpgradeFile + "\n"}},
                     90,
                     kFailed,
                     "\n" + kNoUpgradeFile + "\n",
                     300},
        // A line not yet whole is not taken.
        ProgressCase{"FailureLineTakenWhenWhole",
                     -1,
                     {{Step::kMake, 100, 5},
                      {Step::kFail, 500, 0, "Upgrade failed: Cannot"},
                      {Step::kFailMore, 2500, 0, " open file\n"}},
                     90,
                     kFailed,
                     "\n" + Shown({5, 5, 5}) + "\nUpgrade failed: Cannot open file\n",
                     100 + 3000},
        // What steers a terminal is not printed.
        ProgressCase{"FailureTextMadeSafe",
                     -1,
                     {{Step::kFail, 100, 0,
                       "Upgrade failed: \x1b]0;x\x07\x1b[2J \xc2\x9b"
                       "1m C:\\Temp\\\xc3\xa9.cfg\n"}},
                     90,
                     kFailed,
                     "\nUpgrade failed: ?]0;x??[2J ??1m C:\\Temp\\\xc3\xa9.cfg\n",
                     100},
        // An earlier operation's failure (its progress file gone with the
        // re-detection after it) does not end this one's display.
        ProgressCase{"StaleFailureThenHundred", -1, {{Step::kMake, 700, 40}, {Step::kGrow, 2000, 100}}, 90, kDone,
                     "\n" + Shown({40, 100}) + "\n", 700 + 2000, kNoUpgradeFile + "\n"}),
    [](const ::testing::TestParamInfo<ProgressCase>& info) { return info.param.name; });

// The failure reason reaches a terminal: only printable ASCII and
// well-formed UTF-8 characters outside the C1 controls pass.
TEST(TerminalSafeTextTest, ReplacesWhatCouldSteerATerminal) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"C:\\Temp\\QS000001.cfg", "C:\\Temp\\QS000001.cfg"},
      {"a\tb\rc\x7f", "a?b?c?"},
      {"\x1b[31mred", "?[31mred"},
      {"\xc2\x85|\xc2\x9b|\xc2\xa0", "??|??|\xc2\xa0"},                // C1 as UTF-8; NBSP stays
      {"\x9b" "1m", "?1m"},                                              // a lone C1 byte
      {"\xc0\xafx", "??x"},                                             // overlong '/'
      {"\xed\xa0\x80", "???"},                                         // a surrogate
      {"\xe2\x82", "??"},                                               // cut short
      {"M\xc3\xbcller \xe2\x82\xac \xf0\x9f\x98\x80", "M\xc3\xbcller \xe2\x82\xac \xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(QelTerminalSafeText(c.in), c.out) << c.in;
}

}  // namespace
