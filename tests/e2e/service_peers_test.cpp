// Who may connect to QelService's channels: a process of another user is
// closed out at once on every port the service listens on, while one of the
// service's own user is served on the same ports; and a port the service
// connects to, held by a process of another user, gets no request taken
// from it.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/channel/channel_ids.h"
#include "common/channel/service_message.h"
#include "common/channel/status_exchange.h"
#include "tests/e2e/service_fixture.h"
#include "tests/support/loopback_peer.h"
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

class ServicePeersTest : public ServiceE2eTest {};

TEST_F(ServicePeersTest, AnotherUsersConnectionsAreClosedOnEveryPortOwnOnesServed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user (nobody)";
  ASSERT_NO_FATAL_FAILURE(StartService());

  // A client of the service's own user announces itself on plain sockets
  // without taking any of the service's channels, so that each of them
  // waits for its reader.
  const int listener = LoopbackListen(QelChannelPort(QEL_CHANNEL_ST_REQ));
  ASSERT_GE(listener, 0);
  const int request = LoopbackAccept(listener, 30000);
  ASSERT_GE(request, 0);
  ASSERT_TRUE(SendWord(request, QelMsg::START));
  std::vector<int32_t> ports;
  for (const uint32_t id : kListening) ports.push_back(QelChannelPort(id));
  ASSERT_TRUE(WaitUntil([&] {
    for (const int32_t port : ports) {
      if (PortFree(port)) return false;
    }
    return true;
  })) << Log();

  const pid_t child = ::fork();
  if (child == 0) ProbeAsNobody(ports);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "bit i: port " << ports[0] << "... of " << ports.size()
                                    << " not closed at once\n"
                                    << Log();
  EXPECT_EQ(LogCount("refused: user 65534 may not use the service"), ports.size()) << Log();

  // The service's own user is served: its status poll is answered on the
  // reply channel it connects to.
  const int reply = LoopbackConnect(QelChannelPort(QEL_CHANNEL_ST_REPLY), 5000);
  ASSERT_GE(reply, 0);
  ASSERT_TRUE(SendWord(request, QelMsg::PING));
  uint8_t answer[QEL_STATUS_REPLY_BYTES];
  size_t got = 0;
  ASSERT_TRUE(WaitUntil([&] {
    const ssize_t r = ::recv(reply, answer + got, sizeof answer - got, MSG_DONTWAIT);
    if (r > 0) got += static_cast<size_t>(r);
    return got == sizeof answer;
  })) << Log();
  EXPECT_TRUE(QelDecodeStatusWord(answer) & QEL_STATUS_SVC_CONN);
  for (const int fd : {reply, request, listener}) ::close(fd);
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
