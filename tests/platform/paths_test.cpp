#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paths/qel_paths.h"
#include "tests/platform/platform_test_support.h"

namespace fs = std::filesystem;
using namespace std::string_view_literals;

namespace {

// The system's parameter code, which every refused path text raises.
constexpr uint32_t kParameterCode = 0x23200212;

// "<root>" in an expected path stands for the root of the test, "<cwd>" for
// the working folder.
std::string Expand(std::string_view expected, const std::string& root) {
  std::string out(expected);
  if (out.rfind("<root>", 0) == 0) out.replace(0, 6, root);
  if (out.rfind("<cwd>", 0) == 0) out.replace(0, 5, fs::current_path().string());
  return out;
}

TEST(PathMapping, WindowsTextsLandBelowTheRootOrStayRelative) {
  PrivateRoot root;
  struct Case {
    std::string_view text;
    std::string_view mapped;
  } cases[] = {
      {"C:\\Program Files\\Orvane\\QelAccess\\Logfiles\\qelsvc.log",
       "<root>/drives/C/Program Files/Orvane/QelAccess/Logfiles/qelsvc.log"},
      // The drive letter in either case names one drive.
      {"c:\\temp\\rawdump.log", "<root>/drives/C/temp/rawdump.log"},
      {"z:\\x", "<root>/drives/Z/x"},
      // Both separators, also mixed.
      {"D:/data/run.log", "<root>/drives/D/data/run.log"},
      {"C:\\a/b\\c", "<root>/drives/C/a/b/c"},
      // Empty and "." components are dropped.
      {"C:\\\\a\\\\\\b", "<root>/drives/C/a/b"},
      {"C:\\.\\a\\.\\b\\.", "<root>/drives/C/a/b"},
      {"C:", "<root>/drives/C"},
      {"C:a\\b", "<root>/drives/C/a/b"},
      // A trailing separator keeps a folder name a folder name.
      {"C:\\Data\\", "<root>/drives/C/Data/"},
      // Rooted without a drive: the system drive.
      {"\\temp\\x.log", "<root>/drives/C/temp/x.log"},
      {"/temp/x.log", "<root>/drives/C/temp/x.log"},
      // Relative texts stay relative, with their separators converted.
      {"a\\b", "a/b"},
      {".\\a\\b", "a/b"},
      {"", ""},
      // Only ".." climbs: names that merely hold dots are names.
      {"C:\\...\\a..\\..b\\.x", "<root>/drives/C/.../a../..b/.x"},
      // Bytes from 0x80 up (UTF-8 names) pass unchanged.
      {"C:\\M\xC3\xBCll\\\xC3\xA4.log", "<root>/drives/C/M\xC3\xBCll/\xC3\xA4.log"},
      // A colon elsewhere is no drive.
      {"1:\\x", "1:/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Printable(c.text));
    EXPECT_EQ(QelMapPath(c.text), Expand(c.mapped, root.Path()));
    // The service takes a log name only when it lands below the root.
    EXPECT_EQ(QelMapsBelowRoot(c.text), c.mapped.starts_with("<root>"));
  }
}

// Texts that could name something else than they show: climbing out of the
// root, or a NUL at which the file call would stop (so that "C:\.." followed
// by a NUL would reach the folder above the drives), or control characters.
const std::string_view kRefusedTexts[] = {
    "C:\\.."sv,
    "C:\\a\\..\\..\\b"sv,
    "C:.."sv,
    "..\\x"sv,
    "\\..\\x"sv,
    "a/../b"sv,
    "C:\\..\0x"sv,
    "C:\\a\0"sv,
    "\0"sv,
    "C:\\a\tb"sv,
    "C:\\a\nb"sv,
    "C:\\a\rb"sv,
    "C:\\a\x1B[2Jb"sv,
    "C:\\a\x01"sv,
    "C:\\a\x7F"sv,
};

TEST(PathMapping, ClimbingNulAndControlCharactersAreRefusedWithTheParameterCode) {
  PrivateRoot root;
  for (const std::string_view text : kRefusedTexts) {
    SCOPED_TRACE(Printable(text));
    EXPECT_EQ(CodeThrownBy([&] { QelMapPath(text); }), kParameterCode);
  }
}

TEST(PathMapping, VeryLongPathsAreNeverCut) {
  PrivateRoot root;
  // 400 components, about 4 KB: beyond the Windows limits, mapped whole.
  std::string text = "C:";
  std::string expected = root.Path() + "/drives/C";
  for (int i = 0; i < 400; ++i) {
    const std::string part = "folder" + std::to_string(i);
    text += "\\" + part;
    expected += "/" + part;
  }
  EXPECT_EQ(QelMapPath(text), expected);

  // A path the file system cannot hold fails at the file call, and nothing
  // with a shorter name is created in its place.
  const struct {
    const char* what;
    std::string text;
  } tooLong[] = {
      {"a name beyond 255 bytes", "C:\\" + std::string(300, 'n') + ".log"},
      {"a path beyond 4096 bytes", "C:\\" + std::string(200, 'd') + "\\" + std::string(5000, 'x')},
  };
  fs::create_directories(root.Path() + "/drives/C");
  for (const auto& c : tooLong) {
    SCOPED_TRACE(c.what);
    const std::string mapped = QelMapPath(c.text);
    EXPECT_EQ(mapped.size(), root.Path().size() + c.text.size() + 7);  // "/drives" added, nothing cut
    errno = 0;
    EXPECT_EQ(QelOpenNoFollow(mapped, O_WRONLY | O_CREAT), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
  }
  EXPECT_TRUE(fs::is_empty(root.Path() + "/drives/C"));
}

TEST(CallerPaths, TheDriveFormIsMappedAndAnyOtherTextIsTheCallersOwn) {
  PrivateRoot root;
  struct Case {
    std::string_view text;
    std::string_view used;
  } cases[] = {
      {"C:\\Data\\Orvane", "<root>/drives/C/Data/Orvane"},
      {"c:/data/run.xml", "<root>/drives/C/data/run.xml"},
      {"C:", "<root>/drives/C"},
      {"C:\\", "<root>/drives/C/"},
      // Linux paths of the application: absolute ones as given, relative
      // ones below its working folder (never another process's).
      {"/home/user/config.xml", "/home/user/config.xml"},
      {"/x/../y", "/x/../y"},
      {"config.xml", "<cwd>/config.xml"},
      {"../shared/./config.xml", "<cwd>/../shared/./config.xml"},
      {"logs\\run1", "<cwd>/logs\\run1"},
      {"\\temp\\x", "<cwd>/\\temp\\x"},
      {"", ""},
      // Not the drive form as an application writes it.
      {"C:config.xml", "<cwd>/C:config.xml"},
      {"CD:\\x", "<cwd>/CD:\\x"},
      {"/mnt/c:/x", "/mnt/c:/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Printable(c.text));
    EXPECT_EQ(QelMapCallerPath(c.text), Expand(c.used, root.Path()));
  }
}

TEST(CallerPaths, NulAndControlCharactersAreRefusedInEveryForm) {
  PrivateRoot root;
  const std::string_view refused[] = {
      "/tmp/a\0b"sv, "config.xml\0.bak"sv, "logs/a\nb"sv, "logs/\x1B"sv, "x\x7F"sv, "C:\\..\\x"sv, "C:\\a\0"sv,
  };
  for (const std::string_view text : refused) {
    SCOPED_TRACE(Printable(text));
    EXPECT_EQ(CodeThrownBy([&] { QelMapCallerPath(text); }), kParameterCode);
  }
}

TEST(PathOpen, CreatesWithTheModeAskedForAndNarrowsAnOlderWiderFile) {
  PrivateRoot root;
  ScopedUmask open(0);
  const std::string file = root.Path() + "/file";
  struct Case {
    const char* what;
    int existingMode;  // -1: no file yet
    int askedMode;     // -1: the default
    int modeAfter;
  } cases[] = {
      {"new, default mode", -1, -1, 0600},
      {"new, 0640", -1, 0640, 0640},
      {"existing 0666 narrowed to 0640", 0666, 0640, 0640},
      {"existing 0777 narrowed to the default", 0777, -1, 0600},
      {"existing 0600 stays narrower than 0640", 0600, 0640, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(file);
    if (c.existingMode >= 0) {
      std::ofstream(file) << "old";
      ASSERT_EQ(::chmod(file.c_str(), static_cast<mode_t>(c.existingMode)), 0);
    }
    const int fd = c.askedMode < 0 ? QelOpenNoFollow(file, O_WRONLY | O_CREAT)
                                   : QelOpenNoFollow(file, O_WRONLY | O_CREAT, c.askedMode);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(ModeOf(file), c.modeAfter);
  }
  // Opening without O_CREAT changes nothing.
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  const int fd = QelOpenNoFollow(file, O_RDONLY);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(ModeOf(file), 0666);
}

TEST(PathOpen, ASymbolicLinkInPlaceOfTheFileIsRefused) {
  PrivateRoot root;
  const std::string target = root.Path() + "/target";
  const std::string link = root.Path() + "/qelsvc.log";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  errno = 0;
  EXPECT_EQ(QelOpenNoFollow(link, O_RDWR | O_APPEND | O_CREAT, 0640), -1);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_FALSE(fs::exists(target));
}

// Both ways of walking the folders below the root: openat2 where the kernel
// has it, and one openat per component as on a kernel without it.
class EitherWalk : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { QelPathsForceComponentWalk(GetParam()); }
  void TearDown() override { QelPathsForceComponentWalk(false); }
};

INSTANTIATE_TEST_SUITE_P(PathOpen, EitherWalk, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ComponentWalk" : "Openat2"; });

// Every file below a folder, recursively (links not followed).
std::vector<std::string> FilesBelow(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) files.push_back(entry.path().string());
  return files;
}

// A link planted at any component below the root would redirect the file or
// folder made through it: it is refused with ELOOP and nothing is made where
// it points. The same path without the link opens.
TEST_P(EitherWalk, NoComponentBelowTheRootIsFollowed) {
  const std::string path = "drives/C/Data/run/x.log";
  const char* linked[] = {"drives", "drives/C", "drives/C/Data", "drives/C/Data/run"};
  for (const char* link : linked) {
    SCOPED_TRACE(link);
    PrivateRoot root;
    const std::string elsewhere = root.Path() + "/elsewhere";
    // The link's target holds the folders the rest of the path needs, so
    // that following it would succeed.
    const std::string below = path.substr(std::string_view(link).size());  // "/.../x.log"
    fs::create_directories(elsewhere + fs::path(below).parent_path().string());
    fs::create_directories(fs::path(root.Path() + "/" + link).parent_path());
    ASSERT_EQ(::symlink(elsewhere.c_str(), (root.Path() + "/" + link).c_str()), 0);
    { std::ofstream(elsewhere + below) << "keep"; }  // what a removal or rename through the link would take
    const std::vector<std::string> before = FilesBelow(elsewhere);
    const std::string renamed = root.Path() + "/drives/C/Data/run/y.log";

    errno = 0;
    EXPECT_EQ(QelOpenNoFollow(root.Path() + "/" + path, O_WRONLY | O_CREAT | O_EXCL, 0640), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(QelMakeFolderNoFollow(root.Path() + "/drives/C/Data/run/sub", 0700), ELOOP);
    errno = 0;
    EXPECT_EQ(QelRemoveNoFollow(root.Path() + "/" + path), -1);
    EXPECT_EQ(errno, ELOOP);
    errno = 0;
    EXPECT_EQ(QelRenameNoFollow(root.Path() + "/" + path, renamed), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(FilesBelow(elsewhere), before);
    std::string kept;
    std::getline(std::ifstream(elsewhere + below), kept);
    EXPECT_EQ(kept, "keep");

    fs::remove(root.Path() + "/" + link);
    fs::create_directories(root.Path() + "/drives/C/Data/run");
    const int fd = QelOpenNoFollow(root.Path() + "/" + path, O_WRONLY | O_CREAT | O_EXCL, 0640);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(QelMakeFolderNoFollow(root.Path() + "/drives/C/Data/run/sub", 0700), 0);
    EXPECT_EQ(QelRenameNoFollow(root.Path() + "/" + path, renamed), 0) << std::strerror(errno);
    EXPECT_EQ(QelRemoveNoFollow(renamed), 0) << std::strerror(errno);
    EXPECT_FALSE(fs::exists(renamed));
  }
}

// The root itself is the installer's and may be a link; a path outside the
// root is the application's, whose folders may be links; ".." below the root
// never climbs; the last component is never followed anywhere.
TEST_P(EitherWalk, TheRootAndPathsOutsideItFollowTheirFolders) {
  PrivateRoot outer;
  const std::string real = outer.Path() + "/real";
  fs::create_directories(real + "/drives/C");
  fs::create_directories(outer.Path() + "/app/data");
  ASSERT_EQ(::symlink(real.c_str(), (outer.Path() + "/root-link").c_str()), 0);
  ASSERT_EQ(::symlink((outer.Path() + "/app/data").c_str(), (outer.Path() + "/app/linked").c_str()), 0);
  ASSERT_EQ(::symlink((outer.Path() + "/app/target").c_str(), (outer.Path() + "/app/data/leaf.xml").c_str()), 0);
  QelPathsSetRoot(outer.Path() + "/root-link");

  const struct {
    const char* what;
    std::string path;
    int error;  // 0: opens
  } cases[] = {
      {"below a root that is a link", outer.Path() + "/root-link/drives/C/a.log", 0},
      {"a folder link outside the root", outer.Path() + "/app/linked/b.xml", 0},
      {"a link at the name outside the root", outer.Path() + "/app/data/leaf.xml", ELOOP},
      {"climbing below the root", outer.Path() + "/root-link/drives/../../app/c.log", EXDEV},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    errno = 0;
    const int fd = QelOpenNoFollow(c.path, O_WRONLY | O_CREAT, 0600);
    if (c.error == 0) {
      EXPECT_GE(fd, 0) << std::strerror(errno);
      if (fd >= 0) ::close(fd);
    } else {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(errno, c.error);
    }
  }
  EXPECT_TRUE(fs::exists(real + "/drives/C/a.log"));
  EXPECT_TRUE(fs::exists(outer.Path() + "/app/data/b.xml"));
  EXPECT_FALSE(fs::exists(outer.Path() + "/app/target"));
  EXPECT_FALSE(fs::exists(outer.Path() + "/app/c.log"));
}

// "Below the root" is where a path lands: the root spelled with "//", with
// a trailing '/' or through a link of the installer's is one root, and a
// path that reaches it however it is spelled (as written or as it resolves,
// with "//" and "/./", through a sibling and "..", through /proc, an alias
// link or a link to a folder within it) has no component after it
// followed: a planted link is refused for a write, a folder and a read,
// nothing is made where it points, and a path without a link opens.
TEST_P(EitherWalk, TheRootIsTheRootHoweverItIsSpelled) {
  PrivateRoot outer;
  const std::string top = fs::canonical(outer.Path()).string();
  const std::string real = top + "/real";
  const std::string link = outer.Path() + "/root-link";
  const std::string elsewhere = outer.Path() + "/elsewhere";
  fs::create_directories(real + "/drives/C/run");
  fs::create_directories(top + "/sibling");
  fs::create_directories(elsewhere);
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  ASSERT_EQ(::symlink(real.c_str(), (top + "/alias").c_str()), 0);
  ASSERT_EQ(::symlink("real/drives/C", (top + "/drive-alias").c_str()), 0);  // relative
  ASSERT_EQ(::symlink(elsewhere.c_str(), (real + "/drives/C/linked").c_str()), 0);
  { std::ofstream(real + "/drives/C/run/r.log") << "r"; }
  const int rootFd = ::open(real.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(rootFd, 0);

  for (const std::string& root : {real + "//", outer.Path() + "//real/", link, link + "/"}) {
    SCOPED_TRACE("root " + root);
    QelPathsSetRoot(root);
    for (const std::string& drive :
         {real + "/drives/C", real + "//drives/./C/", root + "/drives/C", root + "//drives//C/",
          top + "/sibling/../real/drives/C", "/proc/self/root" + real + "/drives/C", top + "/alias/drives/C",
          top + "/drive-alias", "/proc/self/fd/" + std::to_string(rootFd) + "/drives/C"}) {
      SCOPED_TRACE(drive);
      errno = 0;
      EXPECT_EQ(QelOpenNoFollow(drive + "/linked/x.log", O_WRONLY | O_CREAT, 0600), -1);
      EXPECT_EQ(errno, ELOOP);
      EXPECT_EQ(QelMakeFolderNoFollow(drive + "/linked/sub", 0700), ELOOP);
      errno = 0;
      EXPECT_EQ(QelOpenRegularForReading(drive + "/linked/x.log"), -1);
      EXPECT_EQ(errno, ELOOP);
      const int fd = QelOpenNoFollow(drive + "/run/x.log", O_WRONLY | O_CREAT, 0600);
      EXPECT_GE(fd, 0) << std::strerror(errno);
      if (fd >= 0) ::close(fd);
      const int read = QelOpenRegularForReading(drive + "/run/r.log");
      EXPECT_GE(read, 0) << std::strerror(errno);
      if (read >= 0) ::close(read);
    }
  }
  ::close(rootFd);
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_TRUE(fs::exists(real + "/drives/C/run/x.log"));
}

// The root is the folder $QEL_ROOT resolves to at the call: once the
// administrator's link is re-pointed, the new folder is the root in every
// spelling and the old one is an application's folder like any other.
TEST_P(EitherWalk, TheRootIsWhereItsLinkPointsNow) {
  PrivateRoot outer;
  const std::string top = fs::canonical(outer.Path()).string();
  const std::string link = top + "/root-link";
  const std::string elsewhere = top + "/elsewhere";
  fs::create_directories(elsewhere);
  for (const char* folder : {"/old", "/new"}) {
    fs::create_directories(top + folder + "/drives/C");
    ASSERT_EQ(::symlink(elsewhere.c_str(), (top + folder + "/drives/C/linked").c_str()), 0);
  }
  ASSERT_EQ(::symlink((top + "/old").c_str(), link.c_str()), 0);
  QelPathsSetRoot(link);
  EXPECT_EQ(QelMakeFolderNoFollow(top + "/old/drives/C/linked/sub", 0700), ELOOP);

  ASSERT_EQ(::unlink(link.c_str()), 0);
  ASSERT_EQ(::symlink((top + "/new").c_str(), link.c_str()), 0);
  for (const std::string& drive : {link + "/drives/C", top + "/new/drives/C"}) {
    SCOPED_TRACE(drive);
    EXPECT_EQ(QelMakeFolderNoFollow(drive + "/linked/sub", 0700), ELOOP);
  }
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(QelMakeFolderNoFollow(top + "/old/drives/C/linked/sub", 0700), 0);
  EXPECT_TRUE(fs::is_directory(elsewhere + "/sub"));
}

// Before the root, links are followed as the kernel follows them: relative
// ones from their folder, chains of them, and their text is walked, so one
// that leads through the root meets the rule there. A loop or a dangling
// link fails as the kernel fails it.
TEST_P(EitherWalk, LinksBeforeTheRootAreWalkedAsTheKernelWalksThem) {
  PrivateRoot outer;
  const std::string top = fs::canonical(outer.Path()).string();
  const std::string app = top + "/app";
  const std::string elsewhere = top + "/elsewhere";
  fs::create_directories(top + "/real/drives/C/run");
  fs::create_directories(app + "/data");
  fs::create_directories(elsewhere);
  QelPathsSetRoot(top + "/real");
  const struct {
    const char* link;    // in app
    std::string target;  // its text
  } links[] = {
      {"relative", "data"},
      {"chain", "relative"},
      {"climbing", "../real/drives/C/run"},
      {"to-planted", top + "/real/drives/C/linked"},
      {"loop-a", "loop-b"},
      {"loop-b", "loop-a"},
      {"dangling", "missing"},
      {"file.log", "data/file.log"},
      {"planted.log", "../real/drives/C/linked/file.log"},
      {"below.log", "../real/drives/C/run/r.log"},
  };
  for (const auto& l : links) ASSERT_EQ(::symlink(l.target.c_str(), (app + "/" + l.link).c_str()), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), (top + "/real/drives/C/linked").c_str()), 0);
  { std::ofstream(app + "/data/file.log") << "a"; }
  { std::ofstream(elsewhere + "/file.log") << "e"; }
  { std::ofstream(top + "/real/drives/C/run/r.log") << "r"; }

  const struct {
    const char* path;  // below app
    int write;         // errno of a new file there, 0 when it opens
    int read;          // errno of reading file.log there, 0 when it opens
  } cases[] = {
      {"relative", 0, 0},       {"chain", 0, 0},           {"climbing", 0, ENOENT},
      {"to-planted", ELOOP, ELOOP}, {"loop-a", ELOOP, ELOOP}, {"dangling", ENOENT, ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string folder = app + "/" + c.path;
    errno = 0;
    const int fd = QelOpenNoFollow(folder + "/new.log", O_WRONLY | O_CREAT, 0600);
    EXPECT_EQ(fd >= 0 ? 0 : errno, c.write);
    if (fd >= 0) ::close(fd);
    errno = 0;
    const int read = QelOpenRegularForReading(folder + "/file.log");
    EXPECT_EQ(read >= 0 ? 0 : errno, c.read);
    if (read >= 0) ::close(read);
  }
  // A link at the name is read through when it stays outside the root or
  // reaches a real file below it, never when it leads through a planted link.
  for (const char* name : {"file.log", "below.log"}) {
    const int fd = QelOpenRegularForReading(app + "/" + name);
    EXPECT_GE(fd, 0) << name;
    if (fd >= 0) ::close(fd);
  }
  errno = 0;
  EXPECT_EQ(QelOpenRegularForReading(app + "/planted.log"), -1);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(QelOpenNoFollow(app + "/file.log", O_WRONLY), -1);  // never written through
  EXPECT_TRUE(fs::exists(top + "/real/drives/C/run/new.log"));
  EXPECT_EQ(std::vector<std::string>{elsewhere + "/file.log"}, FilesBelow(elsewhere));
}

TEST_P(EitherWalk, FoldersAreMadeOnceAndOnlyAsFolders) {
  PrivateRoot root;
  const std::string c = root.Path() + "/drives/C";
  fs::create_directories(c + "/there");
  { std::ofstream(c + "/file") << "x"; }
  ASSERT_EQ(::symlink((c + "/there").c_str(), (c + "/link").c_str()), 0);
  const struct {
    const char* name;
    int result;
  } cases[] = {{"new", 0}, {"there", 0}, {"file", ENOTDIR}, {"link", ELOOP}, {"missing/sub", ENOENT}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(QelMakeFolderNoFollow(c + "/" + row.name, 0700), row.result);
  }
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(c + "/new")));
}

// A FIFO without a writer would hold a blocking open for good; a device or
// a folder is no file to read either. Only regular files are opened, and
// they read blocking as usual.
TEST(PathOpen, OnlyRegularFilesAreOpenedForReading) {
  PrivateRoot root;
  const std::string fifo = root.Path() + "/fifo";
  const std::string file = root.Path() + "/file";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  { std::ofstream(file) << "text"; }
  const struct {
    std::string path;
    int error;
  } cases[] = {{fifo, EINVAL}, {"/dev/null", EINVAL}, {root.Path(), EINVAL}, {root.Path() + "/missing", ENOENT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    errno = 0;
    EXPECT_EQ(QelOpenRegularForReading(c.path), -1);
    EXPECT_EQ(errno, c.error);
  }
  const int fd = QelOpenRegularForReading(file);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  ::close(fd);
}

}  // namespace
