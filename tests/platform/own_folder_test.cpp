/*
 * Tests QelMakeOwnFolder, which returns 0 or an errno value, against what may already stand at the
 * path. Each row of the main table sets up nothing, a folder, a link or a file, asks for mode 0750
 * and compares both the result and the mode left behind. A second test covers a missing parent.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/paths/own_folder.h"
#include "tests/platform/platform_test_support.h"

namespace fs = std::filesystem;

namespace {

// An owner that is neither root nor the test (the usual "nobody").
constexpr uid_t kOtherUser = 65534;

TEST(OwnFolder, IsMadeOrNarrowedToItsModeAndRefusedWhenItIsNoPlainFolderOfOurs) {
  PrivateRoot root;
  // With the umask at 0, mkdir gives exactly the row's mode. Under 022 the 0770 row would start as
  // 0750 and have nothing to narrow.
  ScopedUmask open(0);
  const std::string folder = root.Path() + "/run";
  const std::string elsewhere = root.Path() + "/elsewhere";
  enum class Setup { Missing, Folder, LinkToFolder, File, Foreign, ForeignWithinMode };
  struct Case {
    const char* what;
    Setup setup;
    mode_t existingMode;
    int error;
    int modeAfter;  // of the folder, or of the link's target
  } cases[] = {
      {"missing: made with the mode", Setup::Missing, 0, 0, 0750},
      {"ours and wider: narrowed", Setup::Folder, 0777, 0, 0750},
      {"ours with group write: narrowed", Setup::Folder, 0770, 0, 0750},
      {"ours and narrower: kept", Setup::Folder, 0700, 0, 0700},
      {"a link to a folder: refused, the target untouched", Setup::LinkToFolder, 0777, ENOTDIR, 0777},
      {"a file: refused", Setup::File, 0644, ENOTDIR, 0644},
      // Setting another owner needs root; CI runs as root.
      {"another user's: refused", Setup::Foreign, 0750, EPERM, 0750},
      {"another user's, even within the mode: refused", Setup::ForeignWithinMode, 0700, EPERM, 0700},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // remove_all deletes a link itself, not what it points to, so the link's target needs a
    // removal of its own.
    fs::remove_all(folder);
    fs::remove_all(elsewhere);
    const bool foreign = c.setup == Setup::Foreign || c.setup == Setup::ForeignWithinMode;
    if (foreign && ::geteuid() != 0) {
      std::cout << "skipped without root: " << c.what << "\n";
      continue;
    }
    std::string checked = folder;
    switch (c.setup) {
      case Setup::Missing: break;
      case Setup::Folder:
      case Setup::Foreign:
      case Setup::ForeignWithinMode:
        ASSERT_EQ(::mkdir(folder.c_str(), c.existingMode), 0);
        if (foreign) {
          ASSERT_EQ(::chown(folder.c_str(), kOtherUser, kOtherUser), 0);
        }
        break;
      case Setup::LinkToFolder:
        ASSERT_EQ(::mkdir(elsewhere.c_str(), c.existingMode), 0);
        ASSERT_EQ(::symlink(elsewhere.c_str(), folder.c_str()), 0);
        // The mode is read from the target here, to show that the refused call left it at 0777.
        checked = elsewhere;
        break;
      case Setup::File:
        std::ofstream(folder) << "x";
        ASSERT_EQ(::chmod(folder.c_str(), c.existingMode), 0);
        break;
    }
    // 0750 acts as a ceiling: 0777 and 0770 both come down to it, while 0700 already lies within
    // it and is not widened.
    EXPECT_EQ(QelMakeOwnFolder(folder, 0750), c.error);
    EXPECT_EQ(ModeOf(checked), c.modeAfter);
  }
}

TEST(OwnFolder, ItsParentMustExist) {
  PrivateRoot root;
  // Only the last component may be made; a missing parent is reported and stays missing.
  EXPECT_EQ(QelMakeOwnFolder(root.Path() + "/missing/run", 0750), ENOENT);
  EXPECT_FALSE(fs::exists(root.Path() + "/missing"));
}

}  // namespace
