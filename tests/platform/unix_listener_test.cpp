#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/sockets/unix_listener.h"
#include "tests/platform/folder_events.h"
#include "tests/platform/platform_test_support.h"

namespace fs = std::filesystem;

namespace {

class Fd {
 public:
  explicit Fd(int fd) : mFd(fd) {}
  ~Fd() {
    if (mFd >= 0) ::close(mFd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return mFd; }

 private:
  int mFd;
};

bool Connects(const std::string& path) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  return ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool Holds(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(UnixListener, TheSocketArrivesOnlyByRenameWithItsModeAndListening) {
  PrivateRoot root;
  // With no umask, bind(2) makes the socket reachable by everyone until it
  // is narrowed: it must never be at its place in that state.
  ScopedUmask open(0);
  struct Case {
    const char* what;
    bool leftover;  // a file of a process that has gone is in the way
    unsigned mode;
  } cases[] = {
      {"owner and group", false, 0660},
      {"owner only, replacing a leftover", true, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = root.Path() + "/run" + std::to_string(c.mode);
    ASSERT_TRUE(fs::create_directory(folder));
    const std::string path = folder + "/Service.sock";
    if (c.leftover) std::ofstream(path) << "stale";
    FolderEvents events(folder);
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));

    ASSERT_EQ(QelListenUnixSocket(fd.Get(), path, c.mode, 4), 0);

    EXPECT_FALSE(Holds(events.Created(), "Service.sock"));
    EXPECT_TRUE(Holds(events.MovedIn(), "Service.sock"));
    EXPECT_EQ(ModeOf(path), static_cast<int>(c.mode));
    EXPECT_TRUE(Connects(path));
    // The private folder it was made in is gone.
    EXPECT_EQ(Names(folder), std::vector<std::string>{"Service.sock"});
  }
}

TEST(UnixListener, AFailureLeavesNothingBehind) {
  PrivateRoot root;
  const std::string folder = root.Path() + "/run";
  // A folder so deep that a short final name fits a socket address (108
  // bytes) but the private name beside it does not.
  const std::string deep = root.Path() + "/" + std::string(100 - root.Path().size() - 1, 'd');
  ASSERT_TRUE(fs::create_directory(folder));
  ASSERT_TRUE(fs::create_directory(deep));
  struct Case {
    const char* what;
    std::string path;
    int error;
  } cases[] = {
      {"no room for the private name", deep + "/s", ENAMETOOLONG},
      {"a path beyond a socket address", folder + "/" + std::string(200, 's'), ENAMETOOLONG},
      {"a missing folder", folder + "/missing/Service.sock", ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(QelListenUnixSocket(fd.Get(), c.path, 0660, 4), c.error);
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_TRUE(fs::is_empty(deep));
  }
}

}  // namespace
