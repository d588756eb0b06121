/*
 * Tests the permission bits that log files, ring dumps and port-block locks end up with on a real
 * file system. The first test runs a table of writers, each against either no file or an older,
 * wider one. The others look at the lock folder in use, then claim blocks in a temporary folder
 * that a fixture makes and removes, with an open mode or symbolic links planted beforehand.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "common/channel/circular_buffer.h"
#include "common/runtime/log.h"
#include "tests/platform/platform_test_support.h"
#include "tests/support/port_block.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kDumpPath = "C:\\temp\\rawdump.log";

TEST(CreatedFileModes, TheLogFileAndRingDumpsAreNeverWritableByOthers) {
  TempRoot root;
  fs::create_directories(root.Map("C:\\temp"));
  // No umask: the files get exactly the rights the code asks for.
  ScopedUmask open(0);
  QelCircular ring(16);
  struct Case {
    const char* what;
    std::string file;
    std::function<void()> write;
    int existingMode;  // -1: no file yet
    int mode;          // what the file may grant at most
  } cases[] = {
      {"new log file", root.LogFile(), [] { LogInfoMessage("entry"); }, -1, 0640},
      // A file left by an older build is narrowed on its next use.
      {"older log file", root.LogFile(), [] { LogInfoMessage("entry"); }, 0666, 0640},
      {"new ring dump", root.Map(kDumpPath), [&] { ring.Dump(kDumpPath); }, -1, 0600},
      {"older ring dump", root.Map(kDumpPath), [&] { ring.Dump(kDumpPath); }, 0666, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Two rows share each path, so what the row before left has to go first. Removing a missing
    // file is no error.
    fs::remove(c.file);
    if (c.existingMode >= 0) {
      std::ofstream(c.file) << "old\n";
      ASSERT_EQ(::chmod(c.file.c_str(), static_cast<mode_t>(c.existingMode)), 0);
    }
    c.write();
    const int mode = ModeOf(c.file);
    // The row's mode is an upper bound: 0644 against 0640 leaves 0004 and fails, while 0600
    // passes. The check after it demands read and write for the owner, so a file narrowed too far
    // fails as well.
    EXPECT_EQ(mode & ~c.mode, 0) << std::oct << mode;
    EXPECT_EQ(mode & 0600, 0600) << std::oct << mode;
  }
}

TEST(PortBlocks, LockFilesLiveInAPrivateFolderOfTheUser) {
  const int32_t base = TestPortBase();
  const std::string folder = PortBlockUserFolder();
  struct stat st {};
  // lstat does not follow links, so a symbolic link standing in for the folder would fail the
  // directory check.
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 077, 0u);
  const std::string lock = folder + "/" + PortBlockLockName(base);
  ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u);
}

class PortBlockFolderTest : public ::testing::Test {
 protected:
  PortBlockFolderTest() {
    std::string tmpl = (fs::temp_directory_path() / "qelports-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so the template has to be a writable string
    // and holds the real name afterwards.
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    mTop = tmpl;
  }
  ~PortBlockFolderTest() override {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor, which would
    // end the test process.
    fs::remove_all(mTop, ec);
  }
  std::string mTop;
};

TEST_F(PortBlockFolderTest, ClaimsInOneFolderAreExclusiveAndTheFolderIsMadePrivate) {
  const std::string folder = mTop + "/locks";
  ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
  // mkdir's mode is cut by the umask, for example to 0755 under 022; chmod makes the folder really
  // open to all, so there is something to narrow.
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  PortBlock first(folder);
  // Both claims are alive until the test ends, so the second has to pass over the block held by
  // the first.
  PortBlock second(folder);
  EXPECT_NE(first.Base(), second.Base());
  EXPECT_EQ(ModeOf(folder) & 077, 0);
}

TEST_F(PortBlockFolderTest, LinksInPlaceOfTheFolderOrOfLockFilesAreNotFollowed) {
  // The folder itself is a link.
  const std::string real = mTop + "/real";
  const std::string linked = mTop + "/linked";
  ASSERT_TRUE(fs::create_directory(real));
  ASSERT_EQ(::symlink(real.c_str(), linked.c_str()), 0);
  // The braces matter: with parentheses the statement would declare a variable named linked
  // instead of building a block from the path.
  EXPECT_THROW(PortBlock{linked}, std::runtime_error);
  EXPECT_TRUE(fs::is_empty(real));

  // Every lock file the claim could take is a link to a file elsewhere:
  // no block can be claimed, and no link target is created.
  const std::string folder = mTop + "/locks";
  const std::string targets = mTop + "/targets";
  ASSERT_TRUE(fs::create_directory(targets));
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  // The links dangle on purpose: a create that followed one would make its target, and the
  // emptiness check at the end would see it. The range includes the last base, so no lock name is
  // left free.
  for (int32_t base = kPortBlockFirstBase; base <= kPortBlockLastBase; base += kPortBlockPorts) {
    const std::string target = targets + "/" + std::to_string(base);
    ASSERT_EQ(::symlink(target.c_str(), (folder + "/" + PortBlockLockName(base)).c_str()), 0);
  }
  EXPECT_THROW(PortBlock{folder}, std::runtime_error);
  EXPECT_TRUE(fs::is_empty(targets));
}

}  // namespace
