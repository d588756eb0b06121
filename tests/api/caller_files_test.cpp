// The files and folders the library makes and opens at paths it is given:
// nothing is made through a symbolic link below the root (folders, logs'
// folders, the configuration XML), no open waits on a FIFO, and a relative
// path is the application's, below its working folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "api/link/dll_service_interface.h"
#include "api/logfiles/config_file.h"
#include "api/logfiles/logfile_collection.h"
#include "api/playback/playback_sources.h"
#include "common/config/config_collection.h"
#include "platform/paths/qel_paths.h"
#include "tests/support/datalog_writer.h"
#include "tests/support/scoped_working_folder.h"
#include "tests/support/temp_root.h"
#include "tests/support/thrown_code.h"

namespace {

namespace fs = std::filesystem;

constexpr QelErrorCode kBadPath = 0x23200425;
constexpr QelErrorCode kConfigFile = 0x23200424;
constexpr QelErrorCode kSourceFile = 0x23200427;

// A temporary folder outside the root, for the application's own paths.
class OwnFolder {
 public:
  OwnFolder() {
    std::string tmpl = (fs::temp_directory_path() / "qelapp-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) mPath = tmpl;
  }
  ~OwnFolder() {
    std::error_code ec;
    if (!mPath.empty()) fs::remove_all(mPath, ec);
  }
  OwnFolder(const OwnFolder&) = delete;
  OwnFolder& operator=(const OwnFolder&) = delete;
  const std::string& Path() const { return mPath; }

 private:
  std::string mPath;
};

std::vector<std::string> FilesBelow(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) files.push_back(entry.path().string());
  return files;
}

class CallerFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    config.SetNumDevices(1);
    config.SetActiveDevice(0);
    fs::create_directories(root.Map("C:\\Data\\Orvane\\run"));
    elsewhere = root.Path() + "/elsewhere";
    fs::create_directories(elsewhere);
    { std::ofstream(elsewhere + "/run.xml") << "keep"; }
  }

  // Plants a link at a Windows path below the root, pointing at `target`.
  void Plant(const std::string& windowsPath, const std::string& target) {
    ASSERT_EQ(::symlink(target.c_str(), root.Map(windowsPath).c_str()), 0) << windowsPath;
  }

  TempRoot root;
  std::string elsewhere;  // where the planted links point
  QelDllServiceInterface link;
  QelConfigCollection config;
  QelLogfileCollection logfiles{link, config};
};

// A link at a log folder, at the XML's own name or at a drive: the XML is
// refused as a file that cannot be created and the file it points at keeps
// its bytes.
TEST_F(CallerFiles, TheConfigurationXmlIsNeverWrittenThroughALink) {
  const struct {
    const char* what;
    const char* link;  // planted below the root
    std::string target;
    const char* xml;   // the path saved to
  } cases[] = {
      {"a folder", "C:\\Data\\Orvane\\linked", elsewhere, "C:\\Data\\Orvane\\linked\\run.xml"},
      {"the name", "C:\\Data\\Orvane\\run\\run.xml", elsewhere + "/run.xml", "C:\\Data\\Orvane\\run\\run.xml"},
      {"a drive", "D:", elsewhere, "D:\\run.xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Plant(c.link, c.target);
    EXPECT_EQ(ThrownCode([&] { QelSaveConfigFile(config, c.xml); }), kConfigFile);
    EXPECT_TRUE(ReadFileText(elsewhere + "/run.xml") == "keep") << "written through the link";
    EXPECT_EQ(FilesBelow(elsewhere).size(), 1u);
    fs::remove(root.Map(c.link));
  }
  // The application's own path outside the root: a link at the name.
  OwnFolder app;
  ASSERT_FALSE(app.Path().empty());
  const std::string own = app.Path() + "/own.xml";
  ASSERT_EQ(::symlink((elsewhere + "/run.xml").c_str(), own.c_str()), 0);
  EXPECT_EQ(ThrownCode([&] { QelSaveConfigFile(config, own); }), kConfigFile);
  EXPECT_TRUE(ReadFileText(elsewhere + "/run.xml") == "keep") << "written through the link";
}

// The folders of a root or of the logs' names are made through no link: the
// request is refused as a folder that cannot be made, before anything is
// sent (the link here is not connected: a request would fail with another
// code).
TEST_F(CallerFiles, LogFoldersAreNeverMadeThroughALink) {
  Plant("C:\\Data\\Orvane\\linked", elsewhere);
  const std::function<void()> calls[] = {
      [&] { logfiles.SetRoot("linked\\sub"); },
      [&] {
        logfiles.SetName(QEL_LOG_MASK_STATUS, "linked\\run");
        logfiles.StartLogging(QEL_LOG_MASK_STATUS);  // the status log begins at once
      },
      [&] {
        logfiles.SetName(QEL_LOG_MASK_DATA, "linked\\sub\\run");
        logfiles.ValidateLogfileNames(QEL_LOG_MASK_DATA);
      },
  };
  for (const auto& call : calls) {
    EXPECT_EQ(ThrownCode(call), kBadPath);
    EXPECT_EQ(FilesBelow(elsewhere).size(), 1u);
  }
  EXPECT_EQ(logfiles.GetRoot(), QEL_DEFAULT_LOG_ROOT);
  const std::string log = ReadFileText(root.LogFile());
  EXPECT_NE(log.find("Unable to create folder: C:\\Data\\Orvane\\linked\\sub"), std::string::npos) << log;
}

// Runs f on a thread and reports whether it returned without the FIFO's
// other end ever being opened: an open that waits for a peer never returns
// on its own, so the limit only has to outlast a slow machine (a refusal
// comes in milliseconds). A call still held by the FIFO then is released by
// opening the FIFO's other end (and reading what it writes), so that the
// test ends either way.
bool ReturnsWithoutAPeer(const std::string& fifo, const std::function<void()>& f) {
  std::promise<void> done;
  std::future<void> returned = done.get_future();
  std::thread caller([&] {
    f();
    done.set_value();
  });
  const bool prompt = returned.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!prompt) {
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    char sink[4096];
    while (returned.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
      if (reader >= 0) {
        [[maybe_unused]] const ssize_t n = ::read(reader, sink, sizeof sink);
      }
    }
    if (reader >= 0) ::close(reader);
  }
  caller.join();
  return prompt;
}

// A FIFO given as a configuration file or playback source is refused at once
// with the code of a file that cannot be opened, never waited on.
TEST_F(CallerFiles, AFifoIsRefusedAtOnce) {
  const std::string fifo = root.Path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  QelPlaybackSources sources;
  const struct {
    const char* what;
    std::function<void()> call;
    QelErrorCode code;
  } cases[] = {
      {"load", [&] { QelReadConfigFile(fifo); }, kConfigFile},
      {"save", [&] { QelSaveConfigFile(config, fifo); }, kConfigFile},
      {"TD source", [&] {
         uint32_t set = 0;
         sources.SetSourceFile(QEL_PLAYBACK_TD, fifo, &set);
       }, kSourceFile},
      {"image source", [&] {
         uint32_t set = 0;
         sources.SetSourceFile(QEL_PLAYBACK_IMAGE, fifo, &set);
       }, kSourceFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QelErrorCode code = 0;
    EXPECT_TRUE(ReturnsWithoutAPeer(fifo, [&] { code = ThrownCode(c.call); }));
    EXPECT_EQ(code, c.code);
  }
  uint32_t inUse = 1;
  EXPECT_EQ(sources.GetSourceFile(QEL_PLAYBACK_TD, &inUse), "");
  EXPECT_EQ(inUse, 0u);
}

// A path text that names no file the library opens (a ".." component in the
// drive form, a control character) fails as a file that cannot be opened or
// created there, with the code of the file's kind.
TEST_F(CallerFiles, PathTextsThatNameNoFileFailAsFilesThatCannotBeOpened) {
  QelPlaybackSources sources;
  uint32_t set = 1;
  const struct {
    const char* what;
    std::function<void()> call;
    QelErrorCode code;
  } cases[] = {
      {"load, climbing", [&] { QelReadConfigFile("C:\\Data\\..\\..\\x.xml"); }, kConfigFile},
      {"save, climbing", [&] { QelSaveConfigFile(config, "C:\\..\\x.xml"); }, kConfigFile},
      {"save, a control character", [&] { QelSaveConfigFile(config, "C:\\Data\\a\tb.xml"); }, kConfigFile},
      {"FD source, climbing", [&] { sources.SetSourceFile(QEL_PLAYBACK_FD, "D:\\..\\fd.log", &set); }, kSourceFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ThrownCode(c.call), c.code);
  }
  EXPECT_EQ(set, 0u);
  EXPECT_EQ(CountOccurrences(ReadFileText(root.LogFile()), "Unable to save config file."), 2u);
}

// A relative path is the application's own: the XML is saved below its
// working folder and read back from there, and a playback source opens
// there too.
TEST_F(CallerFiles, RelativePathsAreBelowTheWorkingFolder) {
  OwnFolder own;
  ASSERT_FALSE(own.Path().empty());
  const std::string app = own.Path();
  fs::create_directories(app + "/sub");
  DatalogWriter td(QEL_PLAYBACK_TD);
  td.Record(0, DatalogPayload(0, 64));
  ASSERT_TRUE(td.Save(app + "/sub/run_TD.log"));
  ScopedWorkingFolder inApp(app);

  QelSaveConfigFile(config, "sub/saved.xml");
  EXPECT_EQ(ReadFileText(app + "/sub/saved.xml"), config.ToXml());
  EXPECT_EQ(QelReadConfigFile("sub/saved.xml"), config.ToXml());
  QelPlaybackSources sources;
  uint32_t set = 0;
  sources.SetSourceFile(QEL_PLAYBACK_TD, "sub/run_TD.log", &set);
  EXPECT_EQ(set, 1u);
  uint32_t inUse = 0;
  EXPECT_EQ(sources.GetSourceFile(QEL_PLAYBACK_TD, &inUse), "sub/run_TD.log");  // the path as given
  EXPECT_EQ(inUse, 1u);
}

// The root as the kernel sees it: spelled with "//" or reached through a
// link of the installer's, it is the same root, and a path lies below it
// whether it names the root as written or as it resolves, with "//" and
// "/./" inside or not, or relative to a working folder within it. A link
// planted below the root is refused in every spelling and nothing is
// written through it; the same path without the link is saved.
TEST_F(CallerFiles, TheRootIsTheRootHoweverItIsSpelled) {
  OwnFolder outside;
  ASSERT_FALSE(outside.Path().empty());
  const std::string link = outside.Path() + "/root-link";
  ASSERT_EQ(::symlink(root.Path().c_str(), link.c_str()), 0);
  const std::string real = fs::canonical(root.Path()).string();
  const std::string orvane = "/drives/C/Data/Orvane";
  Plant("C:\\Data\\Orvane\\linked", elsewhere);
  const std::string saved = root.Path() + orvane + "/run/saved.xml";

  for (const std::string& spelling : {root.Path() + "//", outside.Path() + "//root-link/", link}) {
    SCOPED_TRACE("root " + spelling);
    QelPathsSetRoot(spelling);
    for (const std::string& folder : {real + orvane, real + "//drives/./C/Data//Orvane", spelling + orvane}) {
      SCOPED_TRACE(folder);
      EXPECT_EQ(ThrownCode([&] { QelSaveConfigFile(config, folder + "/linked/run.xml"); }), kConfigFile);
      EXPECT_EQ(ThrownCode([&] { QelSaveConfigFile(config, folder + "/linked/new.xml"); }), kConfigFile);
      QelSaveConfigFile(config, folder + "/run/saved.xml");
      EXPECT_EQ(ReadFileText(saved), config.ToXml());
      fs::remove(saved);
    }
    {
      ScopedWorkingFolder inRoot(spelling + orvane);
      EXPECT_EQ(ThrownCode([&] { QelSaveConfigFile(config, "linked/run.xml"); }), kConfigFile);
      QelSaveConfigFile(config, "run/saved.xml");
      EXPECT_TRUE(fs::exists(saved));
      fs::remove(saved);
    }
    EXPECT_EQ(ThrownCode([&] { QelSaveConfigFile(config, "C:\\Data\\Orvane\\linked\\run.xml"); }), kConfigFile);
    EXPECT_EQ(ThrownCode([&] { logfiles.SetRoot("linked\\sub"); }), kBadPath);
    EXPECT_TRUE(ReadFileText(elsewhere + "/run.xml") == "keep") << "written through the link";
    EXPECT_EQ(FilesBelow(elsewhere).size(), 1u);
  }
  QelPathsSetRoot(root.Path());
}

}  // namespace
