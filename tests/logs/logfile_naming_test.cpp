// Service-side names of data-log files: a counter for a taken name, never
// an overwrite, never a followed link.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/runtime/status_bits.h"
#include "tests/logs/datalog_fixture.h"
#include "tests/support/datalog_reader.h"
#include "tests/support/thrown_code.h"

namespace {

namespace fs = std::filesystem;

void Plant(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

TEST(LogfileNaming, TakenNamesGetACounter) {
  const std::string run = DeviceLogs::Name("");
  const struct {
    const char* name;
    std::vector<std::string> present;  // files there before the start
    std::string client;
    std::string created;
  } cases[] = {
      {"free name", {}, run + "x.log", run + "x.log"},
      {"taken", {"x.log"}, run + "x.log", run + "x_01.log"},
      {"taken twice", {"x.log", "x_01.log"}, run + "x.log", run + "x_02.log"},
      {"a counted name counts again", {"a_01.log"}, run + "a_01.log", run + "a_01_01.log"},
      {"no extension", {"data"}, run + "data", run + "data_01"},
      {"a dot in a folder", {"v1.2\\x"}, run + "v1.2\\x", run + "v1.2\\x_01"},
      {"a dot in a folder and in the name", {"v1.2\\x.log"}, run + "v1.2\\x.log", run + "v1.2\\x_01.log"},
      {"an underscore in the extension", {"a.b_c", "a_01.b_c"}, run + "a.b_c", run + "a_02.b_c"},
      {"a leading dot", {".log"}, run + ".log", run + "_01.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceLogs d;
    for (const std::string& file : c.present) Plant(d.Path(run + file), "old " + file);
    d.logs.UpdateLogfileName(QEL_LOG_ID_TD, c.client);
    d.logs.StartLogging(QEL_LOG_ID_TD);
    d.logs.StopLogging(QEL_LOG_ID_TD);

    EXPECT_EQ(d.logs.Td().LogfileName(), c.created);
    // The header holds the name written; the configuration the client's.
    const DatalogFile file = ReadDatalogFile(d.Path(c.created));
    ASSERT_TRUE(file.ok) << file.error;
    EXPECT_EQ(file.LogfilePath(), c.created);
    EXPECT_EQ(d.config.Settings().Td().LogPath, c.client);
    for (const std::string& old : c.present) EXPECT_EQ(ReadFileText(d.Path(run + old)), "old " + old);
  }
}

TEST(LogfileNaming, RestartUsesTheStoredUniqueName) {
  DeviceLogs d;
  Plant(d.Path(DeviceLogs::Name("x.log")), "old");
  d.logs.UpdateLogfileName(QEL_LOG_ID_FD, DeviceLogs::Name("x.log"));
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    d.logs.StartLogging(QEL_LOG_ID_FD);
    names.push_back(d.logs.Fd().LogfileName());
  }
  EXPECT_EQ(names, (std::vector<std::string>{DeviceLogs::Name("x_01.log"), DeviceLogs::Name("x_01_01.log"),
                                             DeviceLogs::Name("x_01_01_01.log")}));
}

TEST(LogfileNaming, LinksAtTheNameAreSkippedNotFollowed) {
  DeviceLogs d;
  const std::string target = d.root.Path() + "/elsewhere.log";
  const std::string existing = d.root.Path() + "/existing.log";
  Plant(existing, "keep");
  // A dangling link and a link to an existing file, at the name and its
  // first numbered name.
  ASSERT_EQ(::symlink(target.c_str(), d.Path(DeviceLogs::Name("x.log")).c_str()), 0);
  ASSERT_EQ(::symlink(existing.c_str(), d.Path(DeviceLogs::Name("x_01.log")).c_str()), 0);
  d.logs.UpdateLogfileName(QEL_LOG_ID_TD, DeviceLogs::Name("x.log"));
  d.logs.StartLogging(QEL_LOG_ID_TD);
  EXPECT_EQ(d.logs.Td().LogfileName(), DeviceLogs::Name("x_02.log"));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(ReadFileText(existing), "keep");
}

// No log file can be made for a name that stays relative (it would land in
// the service's working folder), that names a folder (numbering it would
// make a file "_01" inside), or whose path holds a link in a folder below the
// root (a log folder, a drive: the log would go wherever it points). Each
// fails the start as a file that cannot be opened does, and nothing is made
// anywhere.
TEST(LogfileNaming, NamesThatMakeNoFileAndLinkedFoldersFailTheStart) {
  const std::string relative = "qel-relative-" + std::to_string(::getpid()) + ".log";
  const struct {
    const char* what;
    const char* link;  // planted below the root, pointing elsewhere; "" for none
    std::string name;
  } cases[] = {
      {"relative", "", relative},
      {"relative in a folder", "", "logs/" + relative},
      {"a drive alone", "", "C:"},
      {"a drive's top folder", "", "C:\\"},
      {"a folder", "", "C:\\Data\\Orvane\\run\\"},
      {"a folder named with a dot", "", "C:\\Data\\Orvane\\run\\."},
      {"a linked log folder", "C:\\Data\\Orvane\\run\\linked", DeviceLogs::Name("linked\\x.log")},
      {"a linked drive", "D:", "D:\\x.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceLogs d;
    const std::string elsewhere = d.root.Path() + "/elsewhere";
    fs::create_directories(elsewhere);
    if (c.link[0] != '\0') {
      ASSERT_EQ(::symlink(elsewhere.c_str(), d.Path(c.link).c_str()), 0);
    }
    const std::vector<std::string> before = FilesBelowRoot(d.root);
    d.logs.UpdateLogfileName(QEL_LOG_ID_TD, c.name);
    EXPECT_EQ(ThrownCode([&] { d.logs.StartLogging(QEL_LOG_ID_TD); }), 0x23200423u);
    EXPECT_EQ(d.Bits() & QEL_STATUS_TD_LOGGING, 0u);
    EXPECT_EQ(FilesBelowRoot(d.root), before);
    EXPECT_FALSE(fs::exists(relative));
  }
}

TEST(LogfileNaming, FilesAreNotGroupWritable) {
  DeviceLogs d;
  d.StartAll(QEL_LOG_ID_TD | QEL_LOG_ID_STATUS);
  for (const std::string& name : {d.logs.Td().LogfileName(), d.logs.Status().LogfileName()}) {
    struct stat st {};
    ASSERT_EQ(::stat(d.Path(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0027, 0u) << std::oct << st.st_mode;
    EXPECT_TRUE(S_ISREG(st.st_mode));
  }
}

}  // namespace
