// The client library's peer check on a real channel: a status listener that
// closes each connection the moment it is made tells a user that the
// service's rule would not admit why it cannot be served, and tells nothing
// to a user it would admit (the trouble is then another one, and the gate
// waits as before). A listener's queue found full tells of a flood, naming
// the user whose process connects to the port, with one log line rather
// than one per report.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api/link/library_peer_check.h"
#include "common/channel/channel_ids.h"
#include "common/channel/socket_channel.h"
#include "common/runtime/qel_time.h"
#include "platform/log/platform_log.h"
#include "platform/sockets/peer_owner.h"
#include "tests/support/flooded_listener.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/other_user.h"
#include "tests/support/port_block.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_until.h"

namespace {

// A listener on the status reply port that takes each connection and closes
// it at once, as the service does with a user it refuses.
class ClosingListener {
 public:
  ClosingListener() : mFd(LoopbackListen(QelChannelPort(QEL_CHANNEL_ST_REPLY))) {
    mThread = std::thread([this] {
      while (!mStop) {
        pollfd fd{mFd, POLLIN, 0};
        if (::poll(&fd, 1, 20) != 1) continue;
        const int connection = ::accept4(mFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) ::close(connection);
      }
    });
  }
  ~ClosingListener() {
    mStop = true;
    mThread.join();
    ::close(mFd);
  }
  bool Listening() const { return mFd >= 0; }

 private:
  int mFd;
  std::atomic<bool> mStop{false};
  std::thread mThread;
};

// The library's status reply reader with the check, connecting over and
// over to the closing listener: the refusal it ends with once it has made
// `connections` connections that the listener closed, or the one it tells
// first.
std::string RefusalAfter(uint64_t connections) {
  QelLibraryPeerCheck check;
  QelSocket reader(QEL_CHANNEL_ST_REPLY, QEL_CHANNEL_OWNER_STATUS, QEL_SOCKET_ROLE_READER, 4096, 0, true, &check);
  reader.Open();
  std::string refusal;
  WaitUntil(
      [&] {
        refusal = check.Refusal(0);
        return !refusal.empty() || reader.ConnectionCount() >= connections;
      },
      30000);
  reader.Close();
  return refusal;
}

TEST(LibraryPeerCheck, ListenerClosingAtOnceTellsNothingToAUserItsRuleAdmits) {
  TestPortBase();
  TempRoot root;
  ClosingListener listener;
  ASSERT_TRUE(listener.Listening());
  // The listener is this process's own user's: the service's rule admits
  // its own user, so its closing the connections is no refusal of this user.
  EXPECT_EQ(RefusalAfter(5), "");
}

TEST(LibraryPeerCheck, ListenerClosingAtOnceTellsARefusedUserWhyAndWhatToDo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the library's end as another user";
  TestPortBase();
  TempRoot root;  // root's, with root's group
  const uid_t other = UnusedUid();
  int text[2];
  ASSERT_EQ(::pipe2(text, O_CLOEXEC), 0);
  // The child starts before this process has a second thread (it makes
  // threads of its own); its reader connects once the listener is there.
  const pid_t child = ForkAsUser(other, [&] {
    ::close(text[0]);
    const std::string refusal = RefusalAfter(UINT64_MAX);
    const bool written = ::write(text[1], refusal.data(), refusal.size()) == static_cast<ssize_t>(refusal.size());
    return written ? 0 : 1;
  });
  ::close(text[1]);
  ClosingListener listener;
  ASSERT_TRUE(listener.Listening());
  std::string refusal;
  char buffer[512];
  for (ssize_t n; (n = ::read(text[0], buffer, sizeof buffer)) > 0;) refusal.append(buffer, static_cast<size_t>(n));
  ::close(text[0]);
  EXPECT_EQ(WaitForChild(child), 0);
  EXPECT_EQ(refusal, "QelService, running as user " + QelUserText(0) + ", does not serve user " +
                         std::to_string(other) + ": an administrator lets a user in by adding it to group " +
                         QelGroupText(0) + ", the group of " + root.Path());
}

std::vector<std::string> gErrors;

void RecordErrors(QelPlatformLogLevel level, std::string_view text) {
  if (level == QelPlatformLogLevel::Error) gErrors.emplace_back(text);
}

// The library's Error lines while it lives.
struct ErrorLines {
  ErrorLines() {
    gErrors.clear();
    QelPlatformSetLogSink(RecordErrors);
  }
  ~ErrorLines() { QelPlatformSetLogSink(nullptr); }
  size_t Count(const std::string& part) const {
    return static_cast<size_t>(std::count_if(gErrors.begin(), gErrors.end(), [&](const std::string& line) {
      return line.find(part) != std::string::npos;
    }));
  }
};

// Nobody of another user connects: the library's own listener found full
// (while it turned away connections that were no service's) is a flood
// whose user cannot be found; a connection held back at the service's port
// is no flood that anyone can name, and tells nothing.
TEST(LibraryPeerCheck, AFullQueueWithNoOtherUserConnectingNamesNoUser) {
  PortBlock ports;
  TempRoot root;
  ErrorLines errors;
  QelLibraryPeerCheck check;
  const int32_t own = ports.Base() + 11;
  const int32_t service = ports.Base() + 18;
  for (int i = 0; i < 50; ++i) {
    check.Crowded(own, QelPeerCheck::End::kAccepted);
    check.Crowded(service, QelPeerCheck::End::kConnected);
  }
  EXPECT_EQ(check.Crowding(0), "port " + std::to_string(own) +
                                   " was flooded with connections whose user cannot be found: its queue was full "
                                   "and turned QelService's connections away");
  EXPECT_EQ(check.Crowding(GetTickCount64Ms() + 1000), "");
  EXPECT_EQ(errors.Count("Port " + std::to_string(own) + " is flooded with connections whose user cannot be found: "
                         "its queue is full and turns connections away"),
            1u);
  EXPECT_EQ(gErrors.size(), 1u);
}

// A process of another user keeps a listener's queue full (the listener,
// this process's, takes nothing) and connects on: reported at either end,
// the flood is named with that user, and logged once.
TEST(LibraryPeerCheck, AFloodThatFillsAQueueIsNamedWithItsUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  PortBlock ports;
  TempRoot root;
  const int32_t port = ports.Base() + 18;
  const uid_t other = UnusedUid();
  FloodedListener flooded(port, other, 60000);
  ASSERT_TRUE(flooded.AwaitFull(30000)) << "the other user's connection did not fill the queue";
  const std::string who = "a process of user " + std::to_string(other) +
                          ", who is neither root, this process's user nor the owner of " + root.Path() +
                          " (the service's user)";
  const struct {
    QelPeerCheck::End end;
    std::string text;
  } cases[] = {
      {QelPeerCheck::End::kAccepted, "port " + std::to_string(port) + " was flooded with connections of " + who +
                                         ": its queue was full and turned QelService's connections away"},
      {QelPeerCheck::End::kConnected, "QelService's port " + std::to_string(port) +
                                          " was flooded with connections of " + who +
                                          ": its queue was full and turned this process's connections away"},
  };
  for (const auto& c : cases) {
    ErrorLines errors;
    QelLibraryPeerCheck check;
    for (int i = 0; i < 50; ++i) check.Crowded(port, c.end);
    EXPECT_EQ(check.Crowding(0), c.text);
    ASSERT_EQ(gErrors.size(), 1u);
    EXPECT_NE(gErrors[0].find("is flooded with connections of " + who), std::string::npos) << gErrors[0];
  }
  const auto counts = flooded.Stop();
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(counts->bytesRead, 0u);
}

}  // namespace
