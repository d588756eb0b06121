// Log-file names and roots: the paths that names and roots give the five
// targets, the texts refused before anything changes, and the folders made
// on the disk. Naming sends nothing, so the link here is never connected.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "api/link/dll_service_interface.h"
#include "api/logfiles/logfile_collection.h"
#include "common/config/config_collection.h"
#include "tests/support/temp_root.h"
#include "tests/support/thrown_code.h"

namespace {

namespace fs = std::filesystem;
using Paths = std::array<std::string, QelLogfileCollection::kSlots>;  // TD, FD, image, status, XML

class LogfileNames : public ::testing::Test {
 protected:
  void SetUp() override {
    config.SetNumDevices(1);
    config.SetActiveDevice(0);
  }

  Paths Names() const {
    Paths paths;
    for (uint32_t slot = 0; slot < QelLogfileCollection::kSlots; ++slot) paths[slot] = logfiles.Target(slot).Path();
    return paths;
  }

  static bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  TempRoot root;
  QelDllServiceInterface link;
  QelConfigCollection config;
  QelLogfileCollection logfiles{link, config};
};

TEST_F(LogfileNames, NamesGiveThePathsOfTheirTargets) {
  const std::string r = "C:\\Data\\Orvane\\";
  struct Case {
    const char* name;
    uint32_t mask;
    Paths expected;
  };
  const Case cases[] = {
      {"run", 19, {r + "run\\run_TD.log", r + "run\\run_FD.log", r + "run\\run_IMAGE.bin", "", r + "run\\run.xml"}},
      {"D:\\logs\\run.dat", 1, {"D:\\logs\\run.dat", "", "", "", "D:\\logs\\run.xml"}},
      {"logs\\run.dat", 19,
       {r + "logs\\run_TD.dat", r + "logs\\run_FD.dat", r + "logs\\run_IMAGE.dat", "", r + "logs\\run.xml"}},
      {"logs/run", 4, {"", "", "", r + "logs\\run_STATUS.log", r + "logs\\run.xml"}},
      {"/logs/run.dat/", 2, {"", r + "logs\\run.dat", "", "", r + "logs\\run.xml"}},
      {"cfg\\set", 0x4000, {"", "", "", "", r + "cfg\\set.xml"}},
      // The last '.' counts even inside a folder name.
      {"logs.v2\\run", 19,
       {r + "logs\\logs_TD.v2\\run", r + "logs\\logs_FD.v2\\run", r + "logs\\logs_IMAGE.v2\\run", "",
        r + "logs\\logs.xml"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logfiles.Clear();
    logfiles.SetName(c.mask, c.name);
    EXPECT_EQ(Names(), c.expected);
  }
  // Targets outside the mask keep their names; the XML follows the new one.
  logfiles.Clear();
  logfiles.SetName(19, "run");
  logfiles.SetName(1, "D:\\x\\run");
  EXPECT_EQ(Names(), (Paths{"D:\\x\\run_TD.log", r + "run\\run_FD.log", r + "run\\run_IMAGE.bin", "", "D:\\x\\run.xml"}));
  EXPECT_EQ(logfiles.GetName(19), "D:\\x\\run_TD.log");
  EXPECT_EQ(logfiles.GetName(16), r + "run\\run_IMAGE.bin");
  // An empty name forgets every name.
  logfiles.SetName(16, "");
  EXPECT_EQ(Names(), Paths{});
  EXPECT_FALSE(fs::exists(root.Map(r + "run")));  // naming makes no folder
}

TEST_F(LogfileNames, RefusedNamesChangeNothing) {
  const std::string longName = std::string(120, 'n') + "\\" + std::string(120, 'm');
  struct Case {
    const char* what;
    std::string name;
    uint32_t code;  // 0: std::out_of_range
  };
  const Case cases[] = {
      {"separator alone", "/", 0},
      {"backslash alone", "\\", 0},
      {"parent folder", "..\\x", 0x23210212},
      {"parent folder inside", "a\\..\\..\\x", 0x23210212},
      {"two-letter drive", "ab:\\x", 0x23210212},
      {"digit drive", "1:\\x", 0x23210212},
      {"second drive", "C:\\a\\D:\\b", 0x23210212},
      {"control character", "run\tx", 0x23210212},
      // The text before the last '.' becomes the folder: ".." here.
      {"dots as a folder", "...", 0x23210212},
      {"dots as a folder, with extension", "...log", 0x23210212},
      {"path over 259 characters", longName, 0x23290207},
  };
  logfiles.SetName(19, "run");
  const Paths before = Names();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.code == 0) {
      EXPECT_THROW(logfiles.SetName(19, c.name), std::out_of_range);
    } else {
      EXPECT_EQ(ThrownCode([&] { logfiles.SetName(19, c.name); }), c.code);
    }
    EXPECT_EQ(Names(), before);
  }
  // A path of exactly 259 characters is taken: "C:\Data\Orvane\" + folder +
  // "\" + file of mask 1 ("<base>_TD.log").
  const std::string folder(100, 'f');
  const std::string base(259 - 15 - 100 - 1 - 7, 'b');
  logfiles.SetName(1, folder + "\\" + base);
  EXPECT_EQ(logfiles.GetName(1).size(), 259u);
}

TEST_F(LogfileNames, RootsAndTheirFolders) {
  fs::create_directories(root.Map("E:\\"));  // a second drive; F: does not exist
  fs::create_directories(root.Map("C:\\Data\\Orvane"));
  { std::ofstream(root.Map("C:\\Data\\Orvane\\blocker")) << "a file, not a folder"; }
  struct Case {
    const char* path;
    std::string root;  // expected root
    uint32_t code;     // expected failure (root then unchanged); 1: std::out_of_range
  };
  const Case cases[] = {
      {"", "C:\\Data\\Orvane", 0},
      {"runs", "C:\\Data\\Orvane\\runs", 0},
      {"E:\\data\\", "E:\\data", 0},
      {"\\data\\", "C:\\Data\\Orvane\\data", 0},
      {"nested/deeper/root", "C:\\Data\\Orvane\\nested\\deeper\\root", 0},
      {"F:\\data", "", 0x23200425},
      {"blocker\\sub", "", 0x23200425},
      {"..\\up", "", 0x23210212},
      {"/", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    logfiles.SetRoot("E:\\start");
    logfiles.SetName(19, "run");
    if (c.code == 0) {
      logfiles.SetRoot(c.path);
      EXPECT_EQ(logfiles.GetRoot(), c.root);
      EXPECT_TRUE(IsFolder(root.Map(c.root)));
    } else if (c.code == 1) {
      EXPECT_THROW(logfiles.SetRoot(c.path), std::out_of_range);
      EXPECT_EQ(logfiles.GetRoot(), "E:\\start");
    } else {
      EXPECT_EQ(ThrownCode([&] { logfiles.SetRoot(c.path); }), c.code);
      EXPECT_EQ(logfiles.GetRoot(), "E:\\start");
    }
    // Every name is forgotten before the new root is checked, so none made
    // under the old root outlives a refused root either.
    EXPECT_EQ(Names(), Paths{});
  }
  const std::string log = ReadFileText(root.LogFile());
  EXPECT_NE(log.find("Unable to create folder: F:\\data"), std::string::npos) << log;
  EXPECT_NE(log.find("Unable to create folder: C:\\Data\\Orvane\\blocker\\sub"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(root.Map("F:\\")));  // a drive is never made

  // Names go under the root in force.
  logfiles.SetRoot("runs");
  logfiles.SetName(1, "x");
  EXPECT_EQ(logfiles.GetName(1), "C:\\Data\\Orvane\\runs\\x\\x_TD.log");
}

}  // namespace
