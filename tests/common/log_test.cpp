#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "common/runtime/log.h"
#include "platform/eventlog/event_log.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;

namespace {

// The log's own messages name this path, while the file itself lies at mRoot.LogFile().
constexpr const char* kLogPath = "C:\\Program Files\\Orvane\\QelAccess\\Logfiles\\qelsvc.log";
// Checks only the shape of the stamp, not that its digits form a real date or time.
constexpr const char* kStamp = R"(\d\d/\d\d/\d\d_\d\d:\d\d:\d\d)";

// A final newline adds no empty element: "a\nb\n" gives two lines, so the size equals the number
// of entries written.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// regex_match needs the whole line to fit, so stray text before or after an entry fails the check.
bool Matches(const std::string& line, const std::string& pattern) { return std::regex_match(line, std::regex(pattern)); }

// Holds copies of the strings, because the hook receives them only by reference.
struct CapturedEvent {
  int type;
  std::string source, text;
};

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogResetForTest();
    // The lambda captures nothing, so that it can serve as a plain callback; it reaches the
    // fixture through ctx. The lock keeps the list whole if entries are logged from several
    // threads.
    QelEventLogSetHook(
        [](int type, const std::string& source, const std::string& text, void* ctx) {
          auto* self = static_cast<LogTest*>(ctx);
          std::lock_guard<std::mutex> lock(self->mEventsMutex);
          self->mEvents.push_back({type, source, text});
        },
        this);
  }
  void TearDown() override {
    // The hook holds a pointer to this fixture, so it has to go before the members it writes to
    // are destroyed.
    QelEventLogSetHook(nullptr, nullptr);
    LogResetForTest();
  }
  std::string LogText() const { return ReadFileText(mRoot.LogFile()); }
  std::string ArchiveText() const { return ReadFileText(mRoot.LogFile() + "_archive"); }
  // Gives the log file an exact size. The inner block closes the stream first, so its text is on
  // disk before the resize, which then extends the file with zero bytes.
  void FillLog(uintmax_t size) const {
    { std::ofstream(mRoot.LogFile()) << "old\n"; }
    fs::resize_file(mRoot.LogFile(), size);
  }

  TempRoot mRoot;
  std::mutex mEventsMutex;
  std::vector<CapturedEvent> mEvents;
};

TEST_F(LogTest, FirstEntryCreatesTheFileWithItsCreatedLine) {
  LogInfoMessage("hello");
  const auto lines = Lines(LogText());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(Matches(lines[0], std::string(kStamp) + ": Logfile: C:\\\\Program Files\\\\Orvane\\\\QelAccess\\\\Logfiles\\\\qelsvc\\.log created\\."))
      << lines[0];
  EXPECT_TRUE(Matches(lines[1], std::string(kStamp) + ": hello")) << lines[1];
  LogInfoMessage("again");
  // Three, not four: the "created" line is written once per file, not once per entry.
  EXPECT_EQ(Lines(LogText()).size(), 3u);
}

// At the starting level, system and error entries pass while debug and status entries are dropped.
TEST_F(LogTest, LevelsFilterAndCopySevereEntriesToTheEventLog) {
  LogDebugMessage("not written");
  LogSystemMessage("system text");
  LogErrorMessage("error text");
  LogStatusMessage("status text");
  const std::string text = LogText();
  EXPECT_EQ(text.find("not written"), std::string::npos);
  EXPECT_EQ(text.find("status text"), std::string::npos);
  const auto lines = Lines(text);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(Matches(lines[1], std::string(kStamp) + ": system text"));
  EXPECT_TRUE(Matches(lines[2], std::string(kStamp) + ": \\*\\*\\* ERROR: error text"));
  // Events carry the bare text: the "*** ERROR: " prefix belongs to the file only, and the
  // "created" line is not reported.
  ASSERT_EQ(mEvents.size(), 2u);
  EXPECT_EQ(mEvents[0].type, QEL_EVENT_INFORMATION);
  EXPECT_EQ(mEvents[0].text, "system text");
  EXPECT_EQ(mEvents[1].type, QEL_EVENT_ERROR);
  EXPECT_EQ(mEvents[1].text, "error text");
  EXPECT_EQ(mEvents[1].source, "QelService");
}

TEST_F(LogTest, FineStampAppearsAboveInfoLevel) {
  // Level 300 lets debug entries through and also puts the fine stamp in parentheses between the
  // date stamp and the text.
  ErrorSetLogProperties(QEL_LOG_PROPERTY_LEVEL, 300);
  LogDebugMessage("debug");
  const auto lines = Lines(LogText());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(Matches(lines[1], std::string(kStamp) + R"(: \(\d\d\d\.\d\d\d:\d\d\d\): debug)")) << lines[1];
  // An unknown format number is accepted here without a throw and shows up as "xx.xx" in the
  // stamp.
  ErrorSetLogProperties(QEL_LOG_PROPERTY_STAMP_FORMAT, 9);
  EXPECT_EQ(GenerateLogTickTimestamp(), "xx.xx");
  LogDebugMessage("later");
  EXPECT_TRUE(Matches(Lines(LogText()).back(), std::string(kStamp) + R"(: \(xx\.xx\): later)"));
}

// Formats 1 to 4 show the seconds modulo 1000 and then add milliseconds, microseconds and
// nanoseconds: 123456 s gives "456". Format 5 is the plain count, and other numbers give "xx.xx".
TEST(LogStamp, FineStampFormats) {
  const uint64_t ns = 123456789012345ull;  // 123456.789012345 s
  struct Case {
    int format;
    const char* text;
  } cases[] = {
      {1, "456"}, {2, "456.789"}, {3, "456.789:012"}, {4, "456.789.012.345"}, {5, "123456789012345"},
      {0, "xx.xx"}, {-1, "xx.xx"}, {6, "xx.xx"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFineStamp(c.format, ns), c.text) << c.format;
  // 5000001000 ns is 5 s and 1 µs; each group is padded to three digits.
  EXPECT_EQ(FormatFineStamp(3, 5000001000ull), "005.000:001");
}

TEST_F(LogTest, UnknownPropertyLogsAndThrows) {
  try {
    ErrorSetLogProperties(102, 1);
    FAIL();
  } catch (QelErrorCode code) {
    EXPECT_EQ(code, 0x23201003u);
  }
  // The error is logged before the throw, with both arguments in decimal and hexadecimal: 102 is
  // 0x66.
  EXPECT_NE(LogText().find("*** ERROR: ErrorSetLogProperties: case default. property, value =  102 (0x00000066), 1 (0x00000001)"),
            std::string::npos)
      << LogText();
  // The rejected call leaves the level as it was.
  EXPECT_EQ(ErrorGetLoggingLevel(), 200);
}

TEST_F(LogTest, EntryShapes) {
  LogInfoMessage("one", 7);
  LogInfoMessage("two", 1, 2);
  LogInfoMessage("three", 1, 2, 3u);
  // Numbers are shown as unsigned 32-bit values, so -1 and 0xFFFFFFFF print alike.
  LogInfoMessage("four", 0, 0xFFFFFFFFu, 3, -1);
  LogInfoMessage("text", "string");
  LogMessage("msg", "text2", QEL_LOG_INFO);
  LogMessage("lvl", 9u, QEL_LOG_DEBUG);  // filtered
  LogErrorMessageQelError("Open", 0x23210319);
  LogErrorMessageSystem("CreateFile", 5);
  const auto lines = Lines(LogText());
  // The "created" line and eight entries; the debug one is missing.
  ASSERT_EQ(lines.size(), 9u);
  // The stamp's own colons have no space after them, so the first ": " is where the stamp ends.
  auto body = [&](size_t i) { return lines[i].substr(lines[i].find(": ") + 2); };
  EXPECT_EQ(body(1), "one 7 (0x00000007)");
  EXPECT_EQ(body(2), "two 1 (0x00000001), 2 (0x00000002)");
  EXPECT_EQ(body(3), "three 1 (0x00000001), 2 (0x00000002), 3 (0x00000003)");
  EXPECT_EQ(body(4), "four 0 (0x00000000), 4294967295 (0xFFFFFFFF), 3 (0x00000003), 4294967295 (0xFFFFFFFF)");
  EXPECT_EQ(body(5), "text string");
  EXPECT_EQ(body(6), "msg text2");
  // The text is looked up without regard to the raising-site digit, yet the code is printed whole,
  // with its 1.
  EXPECT_EQ(body(7), "*** ERROR: Open: USB cable is not connected (last QEL error = 0x23210319)");
  EXPECT_EQ(body(8), "*** ERROR: Unknown system error: CreateFile: (GetLastError returns 0x00000005)");
}

// The limit counts the text after the stamp. With 300 letters in front, the cut at 259 also
// removes the numbers or the second string, while the uncut shape keeps all 601 characters.
TEST_F(LogTest, LongNumericEntriesAreCutAt259Characters) {
  const std::string text(300, 'a');
  LogInfoMessage(text, 1, 2);
  LogMessage(text, text.c_str(), QEL_LOG_INFO);
  LogInfoMessage(text, text);  // the text-and-string shape is not cut
  const auto lines = Lines(LogText());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1].substr(lines[1].find(": ") + 2), std::string(259, 'a'));
  EXPECT_EQ(lines[2].substr(lines[2].find(": ") + 2), std::string(259, 'a'));
  EXPECT_EQ(lines[3].substr(lines[3].find(": ") + 2), text + " " + text);
}

// Text must reach the formatter as an argument: used as a format, %n would write to memory and %s
// would read a missing argument.
TEST_F(LogTest, TextIsDataNotAFormat) {
  LogErrorMessage("%n%s%x");
  LogInfoMessage("%s", 3);
  EXPECT_NE(LogText().find("*** ERROR: %n%s%x\n"), std::string::npos);
  EXPECT_NE(LogText().find(": %s 3 (0x00000003)\n"), std::string::npos);
  ASSERT_EQ(mEvents.size(), 1u);
  EXPECT_EQ(mEvents[0].text, "%n%s%x");
}

TEST_F(LogTest, RotationMovesTheFullFileToItsArchive) {
  { std::ofstream(mRoot.LogFile() + "_archive") << "older archive\n"; }
  FillLog(0x100000);  // one byte above 0xFFFFF
  LogInfoMessage("after rotation");
  const std::string archive = ArchiveText();
  // Larger than the filled file, because the "File is full" line is appended before the file is
  // moved away.
  EXPECT_EQ(archive.size() > 0x100000, true);
  EXPECT_EQ(archive.find("older archive"), std::string::npos);
  // Skips the filled part, leaving just what the rotation added.
  const auto tail = Lines(archive.substr(0x100000));
  ASSERT_EQ(tail.size(), 1u);
  EXPECT_TRUE(Matches(tail[0], std::string(kStamp) + ": File is full\\. Archiving to: .*qelsvc\\.log_archive")) << tail[0];
  const auto lines = Lines(LogText());
  // The entry that set off the rotation lands in the new file, after the two lines about the new
  // file and its archive.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find(": Logfile: " + std::string(kLogPath) + " created."), std::string::npos);
  EXPECT_NE(lines[1].find(": Previous logfile archived to " + std::string(kLogPath) + "_archive"), std::string::npos);
  EXPECT_TRUE(Matches(lines[2], std::string(kStamp) + ": after rotation"));
}

// The size is tested before the entry is written and must exceed 0xFFFFF, so at exactly that size
// the entry goes in and carries the file past the limit.
TEST_F(LogTest, FileOfExactlyTheLimitIsNotRotated) {
  FillLog(0xFFFFF);
  LogInfoMessage("still here");
  EXPECT_FALSE(fs::exists(mRoot.LogFile() + "_archive"));
  EXPECT_GT(fs::file_size(mRoot.LogFile()), 0xFFFFFu);
}

TEST_F(LogTest, BlockedRotationDropsEntriesUntilTheArchiveCanBeReplaced) {
  // A non-empty folder in the archive's place: neither removal nor rename can
  // replace it (also as root).
  fs::create_directories(mRoot.LogFile() + "_archive/keep");
  FillLog(0x100000);
  LogInfoMessage("first");
  std::string text = LogText();
  std::string tail = text.substr(0x100000);
  auto lines = Lines(tail);
  // The entry that meets the failed rotation is still written, between the "blocked" notice and
  // the reason the archive could not be made.
  ASSERT_EQ(lines.size(), 5u) << tail;
  EXPECT_NE(lines[0].find(": File is full. Archiving to: "), std::string::npos);
  EXPECT_NE(lines[1].find(": Unable to delete archive: "), std::string::npos);
  EXPECT_TRUE(Matches(lines[2], std::string(kStamp) + ": Further logging is blocked\\."));
  EXPECT_TRUE(Matches(lines[3], std::string(kStamp) + ": first"));
  EXPECT_TRUE(Matches(lines[4], std::string(kStamp) + ": Unable to create logfile archive: .*_archive\\. errno=\\d+")) << lines[4];

  const auto blockedSize = fs::file_size(mRoot.LogFile());
  // While blocked, entries are lost instead of growing the file, errors included.
  LogInfoMessage("dropped");
  LogErrorMessage("dropped too");
  EXPECT_EQ(fs::file_size(mRoot.LogFile()), blockedSize);

  // With the place free again, the next entry retries the rotation and succeeds; no reset is
  // needed.
  fs::remove_all(mRoot.LogFile() + "_archive");
  LogInfoMessage("unblocked");
  lines = Lines(LogText());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(Matches(lines[2], std::string(kStamp) + ": unblocked"));
  EXPECT_EQ(ArchiveText().size(), blockedSize);  // blocked: no second "File is full" line
}

// The link is in place before the first entry, so opening the log must refuse it rather than write
// through to the target.
TEST_F(LogTest, SymlinkedLogFileIsNotFollowed) {
  const std::string target = mRoot.Path() + "/elsewhere";
  { std::ofstream(target) << "untouched\n"; }
  fs::create_symlink(target, mRoot.LogFile());
  LogErrorMessage("must not land in the target");
  EXPECT_EQ(ReadFileText(target), "untouched\n");
}

// Logging must not disturb its caller: even an error entry with nowhere to go returns normally,
// and no file appears.
TEST_F(LogTest, MissingFolderLosesTheEntrySilently) {
  fs::remove_all(fs::path(mRoot.LogFile()).parent_path());
  EXPECT_NO_THROW(LogErrorMessage("lost"));
  EXPECT_FALSE(fs::exists(mRoot.LogFile()));
}

// Each entry must reach the file as one whole line. At under 60 bytes a line, the 3200 entries
// stay far below the rotation limit, so none moves to an archive; keep that in mind when raising
// the counts.
TEST_F(LogTest, ConcurrentWritersNeverInterleave) {
  constexpr int kThreads = 8, kEach = 400;
  // All start together, so that their entries compete for the file.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &start] {
      start.arrive_and_wait();
      for (int i = 0; i < kEach; ++i) LogInfoMessage("writer", t, i);
    });
  }
  for (auto& th : threads) th.join();
  const auto lines = Lines(LogText());
  // The extra one is the "created" line, which must appear once although eight threads race to
  // make the file.
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kEach + 1));
  // Allows a single digit for the thread number, so it holds for at most ten threads. It is built
  // once, as compiling it for each line would be slow.
  const std::regex pattern(std::string(kStamp) + R"(: writer \d \(0x0000000\d\), \d+ \(0x[0-9A-F]{8}\))");
  for (size_t i = 1; i < lines.size(); ++i) ASSERT_TRUE(std::regex_match(lines[i], pattern)) << lines[i];
}

TEST(EventLogDatagram, SentToTheLogSocketWithPriorityTagAndCleanText) {
  TempRoot root;
  const std::string sockPath = root.Path() + "/log.sock";
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The socket path has to fit sun_path with its terminating zero, so the temporary root must not
  // be deep.
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sockPath.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  QelEventLogSetSocketPath(sockPath);

  auto receive = [&] {
    char buf[2048];
    // A local datagram is queued by the time the send returns, so there is no need to wait, and an
    // empty answer means that nothing was sent.
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  };
  const std::string tag = " QelService[" + std::to_string(::getpid()) + "]: ";

  LogErrorMessage("bad %n%s\nforged line");
  std::string msg = receive();
  // The priority is facility times 8 plus severity: 3 * 8 + 3 = 27 here, 3 * 8 + 6 = 30 for
  // information, and 1 * 8 + 3 = 11 for the user facility.
  EXPECT_EQ(msg.rfind("<27>", 0), 0u) << msg;  // daemon facility, error severity
  // The newline became a blank, so text inside an entry cannot pass for a second one.
  EXPECT_NE(msg.find(tag + "bad %n%s forged line"), std::string::npos) << msg;
  EXPECT_EQ(msg.find('\n'), std::string::npos);

  LogSystemMessage("started");
  msg = receive();
  EXPECT_EQ(msg.rfind("<30>", 0), 0u) << msg;  // daemon facility, info severity
  // A day below 10 is padded with a blank, not a zero.
  EXPECT_TRUE(Matches(msg, R"(<30>[A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d QelService\[\d+\]: started)")) << msg;
  EXPECT_NE(msg.find(tag + "started"), std::string::npos) << msg;

  LogInfoMessage("info is not an event");
  EXPECT_EQ(receive(), "");

  // The library's entries carry the user facility.
  EXPECT_EQ(QelEventLogDatagram("QelService", QEL_EVENT_ERROR, "x", QEL_SYSLOG_FACILITY_USER).rfind("<11>", 0), 0u);
  EXPECT_EQ(QelEventLogDatagram("QelService", QEL_EVENT_INFORMATION, "x", QEL_SYSLOG_FACILITY_USER).rfind("<14>", 0), 0u);

  // Without a log socket nothing is reported and nothing fails.
  ::close(fd);
  ::unlink(sockPath.c_str());
  EXPECT_NO_THROW(LogErrorMessage("nowhere"));
  QelEventLogSetSocketPath("");
}

}  // namespace
