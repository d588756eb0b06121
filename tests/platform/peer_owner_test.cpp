// The owner of a loopback connection's other end, found in the kernel's
// socket table, and the rule of who may connect: root, the process's own
// user and the members of one group; everyone else, and a peer whose owner
// cannot be found, is refused and logged.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/platform_log.h"
#include "platform/sockets/peer_owner.h"

namespace {

// The user "nobody" of the test machine, in whose name a child connects.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

std::vector<std::string> gErrors;

void RecordErrors(QelPlatformLogLevel level, std::string_view text) {
  if (level == QelPlatformLogLevel::Error) gErrors.emplace_back(text);
}

// A listener on an ephemeral loopback port.
class Listener {
 public:
  Listener() {
    mFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(mFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(mFd, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(mFd, reinterpret_cast<sockaddr*>(&address), &length);
    mPort = ntohs(address.sin_port);
  }
  ~Listener() { ::close(mFd); }
  int Accept() const { return ::accept4(mFd, nullptr, nullptr, SOCK_CLOEXEC); }
  int Port() const { return mPort; }

 private:
  int mFd = -1;
  int mPort = 0;
};

int ConnectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A child that becomes nobody, connects to the port and waits until the
// parent closes the pipe; its pid. Needs root.
pid_t ConnectAsNobody(int port, int* release) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[1]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNoGroup) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    const int fd = ConnectTo(port);
    if (fd < 0) ::_exit(3);
    char c;
    [[maybe_unused]] const ssize_t r = ::read(fds[0], &c, 1);  // until released
    ::_exit(0);
  }
  ::close(fds[0]);
  *release = fds[1];
  return pid;
}

class PeerOwnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gErrors.clear();
    QelPlatformSetLogSink(RecordErrors);
  }
  void TearDown() override {
    QelAllowAnyPeer();
    QelPlatformSetLogSink(nullptr);
  }
};

TEST_F(PeerOwnerTest, OwnConnectionIsFoundAndAllowedWithOrWithoutTheCheck) {
  Listener listener;
  const int client = ConnectTo(listener.Port());
  ASSERT_GE(client, 0);
  const int accepted = listener.Accept();
  ASSERT_GE(accepted, 0);

  const QelPeerOwner owner = QelLoopbackPeerOwner(accepted);
  ASSERT_TRUE(owner.found) << "errno " << owner.error;
  EXPECT_EQ(owner.uid, ::geteuid());

  EXPECT_TRUE(QelPeerAllowed(accepted, listener.Port()));
  QelRequireAllowedPeers(static_cast<gid_t>(-1));  // no group: self and root only
  EXPECT_TRUE(QelPeerAllowed(accepted, listener.Port()));
  EXPECT_TRUE(gErrors.empty());
  ::close(client);
  ::close(accepted);
}

TEST_F(PeerOwnerTest, PeerThatHasGoneIsRefused) {
  Listener listener;
  const int client = ConnectTo(listener.Port());
  ASSERT_GE(client, 0);
  const int accepted = listener.Accept();
  ASSERT_GE(accepted, 0);
  // Closed by the connecting side: what is left of its socket belongs to no
  // process any more and is listed without an owner.
  ::close(client);
  char c;
  ASSERT_EQ(::recv(accepted, &c, 1, 0), 0);
  const QelPeerOwner gone = QelLoopbackPeerOwner(accepted);
  EXPECT_FALSE(gone.found);
  EXPECT_EQ(gone.error, ENOENT);

  QelRequireAllowedPeers(static_cast<gid_t>(-1));
  EXPECT_FALSE(QelPeerAllowed(accepted, 4242));
  ASSERT_EQ(gErrors.size(), 1u);
  EXPECT_EQ(gErrors[0],
            "Connection on port 4242 refused: the user of the process at the other end cannot be found "
            "(No such file or directory)");
  ::close(accepted);
}

TEST_F(PeerOwnerTest, WhoIsAllowed) {
  const passwd* nobody = ::getpwuid(kNobody);
  if (nobody == nullptr) GTEST_SKIP() << "no user " << kNobody << " on this machine";
  const gid_t nobodysGroup = nobody->pw_gid;
  const struct {
    const char* what;
    uid_t uid;
    uid_t self;
    gid_t group;
    bool allowed;
  } cases[] = {
      {"root", 0, 1000, static_cast<gid_t>(-1), true},
      {"the process's own user", 4321, 4321, static_cast<gid_t>(-1), true},
      {"another user without a group named", kNobody, 0, static_cast<gid_t>(-1), false},
      {"a member through the primary group", kNobody, 0, nobodysGroup, true},
      {"a user outside the group", kNobody, 0, nobodysGroup == 0 ? 1u : 0u, false},
      {"a user the system does not know", 54321, 0, nobodysGroup, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(QelPeerUserAllowed(c.uid, c.self, c.group), c.allowed);
  }
  // A member listed in the group database, when the machine has one.
  setgrent();
  for (const group* g = getgrent(); g != nullptr; g = getgrent()) {
    if (g->gr_mem == nullptr || g->gr_mem[0] == nullptr) continue;
    const passwd* member = ::getpwnam(g->gr_mem[0]);
    if (member == nullptr || member->pw_uid == 0 || member->pw_gid == g->gr_gid) continue;
    SCOPED_TRACE(std::string("listed member ") + g->gr_mem[0] + " of " + g->gr_name);
    EXPECT_TRUE(QelPeerUserAllowed(member->pw_uid, 0, g->gr_gid));
    break;
  }
  endgrent();
}

TEST_F(PeerOwnerTest, ProcessOfAnotherUserIsFoundAndRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  Listener listener;
  int release = -1;
  const pid_t child = ConnectAsNobody(listener.Port(), &release);
  const int accepted = listener.Accept();
  ASSERT_GE(accepted, 0);

  const QelPeerOwner owner = QelLoopbackPeerOwner(accepted);
  ASSERT_TRUE(owner.found) << "errno " << owner.error;
  EXPECT_EQ(owner.uid, kNobody);

  // Without the check, and with nobody's group allowed, it may connect.
  EXPECT_TRUE(QelPeerAllowed(accepted, listener.Port()));
  QelRequireAllowedPeers(kNoGroup);
  EXPECT_TRUE(QelPeerAllowed(accepted, listener.Port()));
  EXPECT_TRUE(gErrors.empty());
  // With root's group only, it is refused and logged.
  QelRequireAllowedPeers(0);
  EXPECT_FALSE(QelPeerAllowed(accepted, listener.Port()));
  ASSERT_EQ(gErrors.size(), 1u);
  EXPECT_EQ(gErrors[0],
            "Connection on port " + std::to_string(listener.Port()) + " refused: user 65534 may not use the service");

  ::close(accepted);
  ::close(release);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
