// Who may connect to QelService's channels: a process of another user is
// closed out at once on every port the service listens on, while one of the
// service's own user is served on the same ports; a port the service
// connects to, held by a process of another user, gets no request taken
// from it; and a flood of such connections leaves the service's log as it
// was but for a few lines.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/channel/channel_ids.h"
#include "common/channel/service_message.h"
#include "common/channel/status_exchange.h"
#include "tests/e2e/service_fixture.h"
#include "tests/support/foreign_flood.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/other_user.h"
#include "tests/support/port_block.h"

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

// The channels the service writes, and so listens on while a client is
// connected.
constexpr uint32_t kListening[] = {QEL_CHANNEL_TD, QEL_CHANNEL_FD,       QEL_CHANNEL_IMAGE,
                                   QEL_CHANNEL_REG, QEL_CHANNEL_MSG_REPLY, QEL_CHANNEL_ST_REPLY};

bool SendWord(int fd, uint32_t word) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                            static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
  return LoopbackSendWithin(fd, bytes, sizeof bytes, 1000) == sizeof bytes;
}

// In a child that has become nobody: connects to every port; the exit status
// has bit i set when port i could not be reached or its connection was not
// closed by the service within 5 s.
[[noreturn]] void ProbeAsNobody(const std::vector<int32_t>& ports) {
  if (::setgroups(0, nullptr) != 0 || ::setgid(kNoGroup) != 0 || ::setuid(kNobody) != 0) ::_exit(0xFF);
  std::vector<int> fds;
  for (const int32_t port : ports) fds.push_back(LoopbackConnect(port, 2000));
  int failed = 0;
  for (size_t i = 0; i < fds.size(); ++i) {
    if (fds[i] < 0 || !LoopbackClosedByPeer(fds[i], 5000)) failed |= 1 << i;
  }
  ::_exit(failed);
}

// In a child that has become nobody: listens on the port, takes the
// service's connection, sends a connect request on it and exits 0 when the
// service closed that connection within 5 s (1: no connection came within
// 30 s, 2: it was not closed).
[[noreturn]] void ListenAsNobody(int32_t port) {
  if (::setgroups(0, nullptr) != 0 || ::setgid(kNoGroup) != 0 || ::setuid(kNobody) != 0) ::_exit(0xFF);
  const int listener = LoopbackListen(port);
  const int connection = listener < 0 ? -1 : LoopbackAccept(listener, 30000);
  if (connection < 0) ::_exit(1);
  SendWord(connection, QelMsg::START);
  ::_exit(LoopbackClosedByPeer(connection, 5000) ? 0 : 2);
}

class ServicePeersTest : public ServiceE2eTest {
 protected:
  ~ServicePeersTest() override {
    for (const int fd : {mReply, mRequest, mListener}) {
      if (fd >= 0) ::close(fd);
    }
  }

  // A client of the service's own user announces itself on plain sockets
  // without taking any of the service's channels, so that each of them
  // waits for its reader; the ports they listen on.
  std::vector<int32_t> AnnounceOwnClient() {
    mListener = LoopbackListen(QelChannelPort(QEL_CHANNEL_ST_REQ));
    EXPECT_GE(mListener, 0);
    mRequest = LoopbackAccept(mListener, 30000);
    EXPECT_GE(mRequest, 0);
    EXPECT_TRUE(SendWord(mRequest, QelMsg::START));
    std::vector<int32_t> ports;
    for (const uint32_t id : kListening) ports.push_back(QelChannelPort(id));
    EXPECT_TRUE(WaitUntil([&] {
      for (const int32_t port : ports) {
        if (PortFree(port)) return false;
      }
      return true;
    })) << Log();
    return ports;
  }

  // The own client's status poll, answered on the reply channel it connects
  // to (the first time); true when the answer came whole.
  bool Poll() {
    if (mReply < 0) mReply = LoopbackConnect(QelChannelPort(QEL_CHANNEL_ST_REPLY), 5000);
    if (mReply < 0 || !SendWord(mRequest, QelMsg::PING)) return false;
    size_t got = 0;
    return WaitUntil([&] {
      const ssize_t r = ::recv(mReply, mAnswer + got, sizeof mAnswer - got, MSG_DONTWAIT);
      if (r > 0) got += static_cast<size_t>(r);
      return got == sizeof mAnswer;
    });
  }

  // A thread on which the own client polls every 200 ms while `running`;
  // `served` turns false when a poll is not answered.
  std::thread PollWhile(const std::atomic<bool>& running, std::atomic<bool>& served) {
    return std::thread([this, &running, &served] {
      while (running) {
        if (!Poll()) served = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    });
  }

  int mListener = -1;
  int mRequest = -1;
  int mReply = -1;
  uint8_t mAnswer[QEL_STATUS_REPLY_BYTES] = {};
};

TEST_F(ServicePeersTest, AnotherUsersConnectionsAreClosedOnEveryPortOwnOnesServed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user (nobody)";
  ASSERT_NO_FATAL_FAILURE(StartService());
  const std::vector<int32_t> ports = AnnounceOwnClient();
  ASSERT_FALSE(HasFailure());

  const pid_t child = ::fork();
  if (child == 0) ProbeAsNobody(ports);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "bit i: port " << ports[0] << "... of " << ports.size()
                                    << " not closed at once\n"
                                    << Log();
  // Logged once for the user, not once for each port.
  EXPECT_EQ(LogCount("refused: user 65534 may not use the service"), 1u) << Log();

  // The service's own user is served: its status poll is answered on the
  // reply channel it connects to.
  ASSERT_TRUE(Poll()) << Log();
  EXPECT_TRUE(QelDecodeStatusWord(mAnswer) & QEL_STATUS_SVC_CONN);
}

// The status request port is the client library's to listen on; the service
// connects to it. Held by another user's process, the connection is closed
// at once and what it sent is never taken for a client.
TEST_F(ServicePeersTest, AStatusRequestPortHeldByAnotherUserIsNotServed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user (nobody)";
  ASSERT_NO_FATAL_FAILURE(StartService());
  const pid_t child = ::fork();
  if (child == 0) ListenAsNobody(QelChannelPort(QEL_CHANNEL_ST_REQ));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << Log();
  EXPECT_GE(LogCount("refused: user 65534 may not use the service"), 1u) << Log();
  EXPECT_EQ(LogCount("APPLICATION CONNECTED"), 0u) << Log();
}

}  // namespace

namespace {

size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// Another user floods every port on which the service refuses connections
// for 10 s: the ports it writes (listening, since a client of its own user
// is connected but has not taken them) with connections that stay and ones
// gone before the service looks at them, and the request port it connects
// to, which the other user holds. The log grows by a few lines rather than
// one per refusal, keeps its first lines (no rotation), and the own client
// is served throughout.
TEST_F(ServicePeersTest, ARefusalFloodOnEveryPortAddsOnlyAFewLines) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  ASSERT_NO_FATAL_FAILURE(StartService());
  const std::vector<int32_t> ports = AnnounceOwnClient();
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(Poll()) << Log();
  const size_t before = Lines(Log());

  PortFlood flood;
  flood.connect = ports;
  flood.listen = {QelChannelPort(QEL_CHANNEL_MSG_REQ)};
  ForeignFlood flooder(UnusedUid(), flood, 10000);
  ASSERT_TRUE(flooder.AwaitListening(30000)) << "the other user's process did not start";
  // The own client keeps polling (the service's watchdog) while it runs.
  std::atomic<bool> served{true};
  std::atomic<bool> flooding{true};
  std::thread client = PollWhile(flooding, served);
  const auto counts = flooder.Finish();
  flooding = false;
  client.join();
  ASSERT_TRUE(counts.has_value()) << "the other user's process failed";
  EXPECT_GT(counts->connected, 1000u) << "no flood";
  EXPECT_GE(counts->accepted, 1u) << "the service never connected to the request port";
  EXPECT_EQ(counts->bytesRead, 0u);
  EXPECT_TRUE(served) << Log();

  const std::string log = Log();
  EXPECT_NE(log.find("Service started."), std::string::npos) << "the log lost its start";
  const size_t added = Lines(log) - std::min(before, Lines(log));
  EXPECT_LE(added, 24u) << log.substr(log.size() > 20000 ? log.size() - 20000 : 0);
  EXPECT_GE(LogCount("refused"), 1u) << log;
}

// `n` uids that no account of this machine has (from 64000 up).
std::vector<uid_t> UnusedUids(size_t n) {
  std::vector<uid_t> uids;
  for (uid_t uid = 64000; uid < 65000 && uids.size() < n; ++uid) {
    if (::getpwuid(uid) == nullptr && ::getgrgid(uid) == nullptr) uids.push_back(uid);
  }
  return uids;
}

// Many users at once, more than the service remembers refusals of: each
// connects over and over to every port the service writes. The refusal lines
// stay within one a minute per user remembered and one for all the others,
// however many users come (taking a remembered user's place for each new
// one logged nearly every refusal).
constexpr size_t kManyUsers = 100;
constexpr int kManyUsersFloodMs = 3000;

TEST_F(ServicePeersTest, RefusalsOfManyUsersAddABoundedNumberOfLines) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as other users";
  const std::vector<uid_t> uids = UnusedUids(kManyUsers);
  ASSERT_EQ(uids.size(), kManyUsers) << "not enough uids without an account";
  ASSERT_NO_FATAL_FAILURE(StartService());
  const std::vector<int32_t> ports = AnnounceOwnClient();
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(Poll()) << Log();
  const size_t before = LogCount("refused: ");

  std::vector<std::unique_ptr<ForeignFlood>> flooders;
  for (size_t i = 0; i < uids.size(); ++i) {
    PortFlood flood;
    flood.connect = ports;
    flooders.push_back(std::make_unique<ForeignFlood>(uids[i], flood, kManyUsersFloodMs));
  }
  // The own client keeps polling (the service's watchdog) while they run.
  std::atomic<bool> served{true};
  std::atomic<bool> flooding{true};
  std::thread client = PollWhile(flooding, served);
  uint64_t connections = 0;
  size_t failed = 0;
  for (auto& flooder : flooders) {
    const auto counts = flooder->Finish();
    if (counts) {
      connections += counts->connected;
    } else {
      ++failed;
    }
  }
  flooding = false;
  client.join();
  EXPECT_EQ(failed, 0u) << "processes of other users that failed";
  // Several refusals of each user, so that the users come round again.
  EXPECT_GT(connections, 10 * kManyUsers) << "no flood";
  EXPECT_TRUE(served) << Log();

  const std::string log = Log();
  const size_t lines = LogCount("refused: ") - std::min(before, LogCount("refused: "));
  // 64 users remembered and the others: 65 lines in a minute at most.
  EXPECT_LE(lines, 65u) << connections << " connections\n" << log.substr(log.size() > 20000 ? log.size() - 20000 : 0);
  EXPECT_GE(LogCount("more than 64 users refused within a minute"), 1u) << log;
}

}  // namespace
