// Below the root is where a path lands, not how it is spelled. A folder below
// the root that is a link to a folder outside it is refused for every file
// the system makes or opens there, with the code of the file's kind, however
// the path or $QEL_ROOT spells the root: through the administrator's link,
// its resolved folder, "//", a climb from a sibling, the process's root or
// working folder in /proc, an alias link, a descriptor, or the folder the
// administrator's link points to now. Nothing is written through the link
// and nothing is read through it; the same paths without the link work.
//
// A case may change the working folder: this program runs its cases one at
// a time on one thread and every case restores the folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/link/dll_service_interface.h"
#include "api/logfiles/config_file.h"
#include "api/logfiles/logfile_collection.h"
#include "api/playback/playback_sources.h"
#include "common/config/config_collection.h"
#include "common/config/qel_config.h"
#include "common/runtime/locked_status.h"
#include "platform/paths/qel_paths.h"
#include "service/logs/datalog_collection.h"
#include "tests/support/datalog_writer.h"
#include "tests/support/scoped_working_folder.h"
#include "tests/support/temp_root.h"
#include "tests/support/thrown_code.h"

namespace {

namespace fs = std::filesystem;

constexpr QelErrorCode kLogfile = 0x23200423;
constexpr QelErrorCode kConfigFile = 0x23200424;
constexpr QelErrorCode kBadPath = 0x23200425;
constexpr QelErrorCode kSourceFile = 0x23200427;

constexpr char kOrvane[] = "/drives/C/Data/Orvane";

// Every entry below a folder with its bytes (folders as "/"), links not
// followed.
std::vector<std::string> Content(const std::string& folder) {
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    entries.push_back(entry.path().string() + (entry.is_directory() ? "/" : "=" + ReadFileText(entry.path())));
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The layout: two root folders (the administrator's link points to the
// first, and to the second once re-pointed), each with a log folder "run"
// holding a configuration file and a TD log, a folder "linked" that is a
// link to the empty folder "outside", and a folder "readable" that is a link
// to "files", which holds the same two files as "run".
class RootSpellings : public ::testing::Test {
 protected:
  void SetUp() override {
    config.SetNumDevices(1);
    config.SetActiveDevice(0);
    QelConfigRegisters& r = device.Registers();
    r.RegisterSet(QEL_REG_CONFIG_DEBUG, 1);
    r.RegisterSet(QEL_REG_BLOCKSIZE, 32);
    r.RegisterSet(QEL_REG_NUM_MICS, 1);

    outer = fs::canonical(temp.Path()).string();
    real = outer + "/real";
    real2 = outer + "/real2";
    link = outer + "/root-link";
    outside = outer + "/outside";
    files = outer + "/files";
    fs::create_directories(outside);
    fs::create_directories(outer + "/sibling");
    Fill(files);
    for (const std::string& root : {real, real2}) {
      fs::create_directories(root + "/drives/C/Program Files/Orvane/QelAccess/Logfiles");
      Fill(root + kOrvane + "/run");
      fs::create_symlink(outside, root + kOrvane + "/linked");
      fs::create_symlink(files, root + kOrvane + "/readable");
    }
    fs::create_symlink(real, link);
    fs::create_symlink(real, outer + "/alias");
    fs::create_symlink(real + kOrvane, outer + "/orvane-alias");
    filesBefore = Content(files);
  }

  void TearDown() override { QelPathsSetRoot(temp.Path()); }

  // Sets the root only when it changes: the root of a process is set once,
  // and whatever the path module learns about it stays learnt.
  static void UseRoot(const std::string& root) {
    if (QelPathsRoot() != root) QelPathsSetRoot(root);
  }

  void Fill(const std::string& folder) {
    fs::create_directories(folder);
    QelSaveConfigFile(config, folder + "/run.xml");
    DatalogWriter td(QEL_PLAYBACK_TD);
    td.Record(0, DatalogPayload(0, 128));
    ASSERT_TRUE(td.Save(folder + "/run_TD.log"));
  }

  // The kinds of file, each at `folder` (the Orvane folder as a path
  // spells it: a Linux path, or the drive form "C:\Data\Orvane") for the
  // application's paths, and below the root in use for the drive-form paths
  // of log roots, log folders and data logs. `through` is the folder name
  // met below the Orvane folder ("linked" or "readable" for the links, "run"
  // for the real folder). Each returns the code the call threw, 0 for none.
  struct Kind {
    const char* name;
    bool reads;      // goes through "readable", else through "linked"
    bool driveForm;  // a drive-form path below $QEL_ROOT, else the application's path
    std::function<QelErrorCode(RootSpellings&, const std::string& folder, const std::string& through)> call;
    QelErrorCode code;  // when refused
  };

  static std::string Join(const std::string& folder, const std::string& through, const std::string& leaf) {
    const char separator = folder.starts_with("C:") ? '\\' : '/';
    return folder + separator + through + separator + leaf;
  }

  static const std::vector<Kind>& Kinds() {
    static const std::vector<Kind> kinds = {
        {"config save", false, false,
         [](RootSpellings& t, const std::string& folder, const std::string& through) {
           const std::string path = Join(folder, through, "new.xml");
           const QelErrorCode code = ThrownCode([&] { QelSaveConfigFile(t.config, path); });
           if (code == 0) {
             for (const std::string& root : {t.real, t.real2}) fs::remove(root + kOrvane + "/" + through + "/new.xml");
           }
           return code;
         },
         kConfigFile},
        {"config load", true, false,
         [](RootSpellings&, const std::string& folder, const std::string& through) {
           return ThrownCode([&] { QelReadConfigFile(Join(folder, through, "run.xml")); });
         },
         kConfigFile},
        {"playback", true, false,
         [](RootSpellings& t, const std::string& folder, const std::string& through) {
           uint32_t set = 0;
           const QelErrorCode code = ThrownCode(
               [&] { t.sources.SetSourceFile(QEL_PLAYBACK_TD, Join(folder, through, "run_TD.log"), &set); });
           t.sources.CloseSourceFiles();
           return code;
         },
         kSourceFile},
        {"log root", false, true,
         [](RootSpellings& t, const std::string&, const std::string& through) {
           return ThrownCode([&] { t.logfiles.SetRoot(through + "\\sub"); });
         },
         kBadPath},
        {"log folder", false, true,
         [](RootSpellings& t, const std::string&, const std::string& through) {
           return ThrownCode([&] {
             t.logfiles.SetRoot("");
             t.logfiles.SetName(QEL_LOG_MASK_DATA, through + "\\sub2\\run");
             t.logfiles.ValidateLogfileNames(QEL_LOG_MASK_DATA);
           });
         },
         kBadPath},
        {"data log", false, true,
         [](RootSpellings& t, const std::string&, const std::string& through) {
           t.logs.UpdateLogfileName(QEL_LOG_ID_TD, "C:\\Data\\Orvane\\" + through + "\\x_TD.log");
           const QelErrorCode code = ThrownCode([&] { t.logs.StartLogging(QEL_LOG_ID_TD); });
           t.logs.StopLogging(QEL_LOG_ID_TD);
           return code;
         },
         kLogfile},
    };
    return kinds;
  }

  TempRoot temp;  // the process log goes below it until a case sets its root
  std::string outer, real, real2, link, outside, files;
  std::vector<std::string> filesBefore;
  QelConfigCollection config;
  QelDllServiceInterface service;
  QelLogfileCollection logfiles{service, config};
  QelPlaybackSources sources;
  QelConfig device;
  QelStatusWord status;
  QelDatalogCollection logs{device, status};
};

// One spelling: how $QEL_ROOT is written (for the drive-form paths) and how
// the application's paths name the Orvane folder, with the working folder
// and the preparation the spelling needs.
struct Spelling {
  std::string name;
  std::string root;               // $QEL_ROOT
  std::string folder;             // the Orvane folder in the application's paths
  std::string cwd;                // "" to keep the working folder
  std::function<void()> prepare;  // run before the kinds, may be empty
};

TEST_F(RootSpellings, ALinkBelowTheRootIsRefusedHoweverTheRootIsSpelled) {
  const int rootFd = ::open(real.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(rootFd, 0);
  const std::string byFd = "/proc/self/fd/" + std::to_string(rootFd);
  const std::vector<Spelling> spellings = {
      {"drive form", link, "C:\\Data\\Orvane", "", {}},
      {"root as written", link, link + kOrvane, "", {}},
      {"realpath", real, real + kOrvane, "", {}},
      {"with //", outer + "//root-link//", outer + "//real//drives//C/Data//Orvane", "", {}},
      {"<sibling>/../<root>", outer + "/sibling/../root-link", outer + "/sibling/../real" + kOrvane, "", {}},
      {"/proc/self/root<root>", "/proc/self/root" + link, "/proc/self/root" + real + kOrvane, "", {}},
      {"alias link to the root", outer + "/alias", outer + "/alias" + kOrvane, "", {}},
      {"/proc/self/cwd, root as working folder", "/proc/self/cwd", std::string("/proc/self/cwd") + kOrvane, real,
       {}},
      {"relative, root as working folder", ".", std::string(kOrvane).substr(1), real, {}},
      {"/proc/self/cwd, working folder below the root", link, "/proc/self/cwd", real + kOrvane, {}},
      {"/proc/self/fd/<root>", byFd, byFd + kOrvane, "", {}},
      {"link outside to a folder below the root", link, outer + "/orvane-alias", "", {}},
      {"resolved after the root's link was re-pointed", link, real2 + kOrvane, "",
       [&] {
         // The root is used once through the old target, then re-pointed.
         UseRoot(link);
         QelSaveConfigFile(config, link + kOrvane + "/run/warm.xml");
         fs::remove(link);
         fs::create_symlink(real2, link);
       }},
  };

  std::string table = "spelling";
  for (const Kind& kind : Kinds()) table += " | " + std::string(kind.name);
  table += "\n";
  for (const Spelling& s : spellings) {
    SCOPED_TRACE(s.name);
    if (s.prepare) s.prepare();
    std::optional<ScopedWorkingFolder> cwd;
    if (!s.cwd.empty()) cwd.emplace(s.cwd);
    table += s.name;
    for (const Kind& kind : Kinds()) {
      SCOPED_TRACE(kind.name);
      // The application's paths go below the administrator's root; the
      // drive-form paths below the root as this spelling writes it.
      UseRoot(kind.driveForm ? s.root : link);
      const QelErrorCode refused = kind.call(*this, s.folder, kind.reads ? "readable" : "linked");
      const QelErrorCode allowed = kind.call(*this, s.folder, "run");
      EXPECT_EQ(refused, kind.code);
      EXPECT_EQ(allowed, 0u) << "the same path without the link";
      char cell[64];
      std::snprintf(cell, sizeof cell, " | 0x%08X/%s", refused, allowed == 0 ? "ok" : "FAILED");
      table += cell;
      EXPECT_TRUE(fs::is_empty(outside)) << "written through the link";
      EXPECT_EQ(Content(files), filesBefore) << "changed through the link";
    }
    table += "\n";
  }
  ::close(rootFd);
  std::printf("refused/without the link:\n%s", table.c_str());
}

// What stays allowed: the root itself may be the administrator's link (the
// case above writes below it), and a path outside the root is the
// application's own, whose folders may be links.
TEST_F(RootSpellings, LinksOutsideTheRootAreTheApplicationsOwn) {
  QelPathsSetRoot(link);
  const std::string app = outer + "/app";
  fs::create_directories(app + "/data");
  fs::create_symlink(app + "/data", app + "/linked");
  fs::create_symlink(files, app + "/readable");

  QelSaveConfigFile(config, app + "/linked/saved.xml");
  EXPECT_EQ(ReadFileText(app + "/data/saved.xml"), config.ToXml());
  EXPECT_EQ(QelReadConfigFile(app + "/readable/run.xml"), config.ToXml());
  uint32_t set = 0;
  sources.SetSourceFile(QEL_PLAYBACK_TD, app + "/readable/run_TD.log", &set);
  EXPECT_EQ(set, 1u);
  // A link at the name is read (the application chose it) but never written.
  fs::create_symlink(files + "/run.xml", app + "/named.xml");
  EXPECT_EQ(QelReadConfigFile(app + "/named.xml"), config.ToXml());
  EXPECT_EQ(ThrownCode([&] { QelSaveConfigFile(config, app + "/named.xml"); }), kConfigFile);
  EXPECT_EQ(Content(files), filesBefore);
}

}  // namespace
