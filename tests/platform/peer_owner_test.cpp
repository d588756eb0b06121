// The owner of a loopback connection's other end and of a loopback port,
// found in the kernel's socket table, and the rule of group membership: root,
// the process's own user and the members of one group.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sockets/peer_owner.h"
#include "tests/support/other_user.h"
#include "tests/support/port_block.h"

namespace {

// The user "nobody" of the test machine, in whose name a child connects.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

// A listener on a loopback port (an ephemeral one by default).
class Listener {
 public:
  explicit Listener(int port = 0) {
    mFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;  // a port of the block may have connections winding down
    ::setsockopt(mFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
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

TEST(PeerOwner, OwnConnectionIsFound) {
  Listener listener;
  const int client = ConnectTo(listener.Port());
  ASSERT_GE(client, 0);
  const int accepted = listener.Accept();
  ASSERT_GE(accepted, 0);

  const QelPeerOwner owner = QelLoopbackPeerOwner(accepted);
  ASSERT_TRUE(owner.found) << "errno " << owner.error;
  EXPECT_EQ(owner.uid, ::geteuid());
  // From the connecting side: the listener's end, accepted or not.
  const QelPeerOwner listening = QelLoopbackPeerOwner(client);
  ASSERT_TRUE(listening.found) << "errno " << listening.error;
  EXPECT_EQ(listening.uid, ::geteuid());
  ::close(client);
  ::close(accepted);
}

TEST(PeerOwner, PeerThatHasGoneIsNotFound) {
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
  ::close(accepted);
}

TEST(PeerOwner, WhoIsAllowed) {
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

TEST(PeerOwner, ProcessOfAnotherUserIsFound) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  Listener listener;
  int release = -1;
  const pid_t child = ConnectAsNobody(listener.Port(), &release);
  const int accepted = listener.Accept();
  ASSERT_GE(accepted, 0);

  const QelPeerOwner owner = QelLoopbackPeerOwner(accepted);
  ASSERT_TRUE(owner.found) << "errno " << owner.error;
  EXPECT_EQ(owner.uid, kNobody);

  ::close(accepted);
  ::close(release);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Listens (or, with listen false, only binds) on 127.0.0.1, the IPv4 or the
// IPv6 wildcard address at the port, as `uid`, until killed; its pid once
// the socket is set up, -1 when the child could not.
pid_t HoldPortAs(uid_t uid, int family, int port, bool listen) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
  const pid_t child = ForkAsUser(uid, [&] {
    ::close(ready[0]);
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int bound = -1;
    if (family == AF_INET) {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(port));
      bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
      const int no = 0;  // takes IPv4 connections too
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
      sockaddr_in6 address{};
      address.sin6_family = AF_INET6;
      address.sin6_port = htons(static_cast<uint16_t>(port));
      bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (bound != 0 || (listen && ::listen(fd, 1) != 0)) return 1;
    const char c = 'r';
    if (::write(ready[1], &c, 1) != 1) return 2;
    for (;;) ::pause();
  });
  ::close(ready[1]);
  char got = 0;
  const bool up = ::read(ready[0], &got, 1) == 1;
  ::close(ready[0]);
  if (!up && child > 0) WaitForChild(child);
  return up ? child : -1;
}

// The holder of a port is its listener's owner, whether the listener is on
// 127.0.0.1, on every address or an IPv6 one that takes IPv4 too; a free
// port has none.
TEST(PeerOwner, PortHolderIsTheListenersOwner) {
  const PortBlock block;
  const int port = block.Base();
  {
    Listener own(port);
    const QelPeerOwner holder = QelLoopbackPortHolder(port);
    ASSERT_TRUE(holder.found) << "errno " << holder.error;
    EXPECT_EQ(holder.uid, ::geteuid());
  }
  EXPECT_FALSE(QelLoopbackPortHolder(port).found) << "a port nobody holds";

  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  const uid_t other = UnusedUid();
  const struct {
    const char* what;
    int family;
  } cases[] = {{"IPv4 wildcard listener", AF_INET}, {"IPv6 wildcard listener that takes IPv4", AF_INET6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t child = HoldPortAs(other, c.family, port + 1, true);
    ASSERT_GT(child, 0) << "the child could not take port " << port + 1;
    const QelPeerOwner holder = QelLoopbackPortHolder(port + 1);
    EXPECT_TRUE(holder.found) << "errno " << holder.error;
    EXPECT_EQ(holder.uid, other);
    ::kill(child, SIGKILL);
    WaitForChild(child);
  }
}

}  // namespace
