// A client that sent status polls without reading the answers and then left:
// what it left behind in the kernel's buffers must not keep the next client
// out. QelService runs on the simulated device in its own process; the
// departed client is plain sockets in this one, the next client the client
// library in this one.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "api/include/QelApi.h"
#include "common/channel/channel_ids.h"
#include "common/channel/service_message.h"
#include "common/channel/status_exchange.h"
#include "tests/e2e/simulated_service.h"
#include "tests/support/loopback_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kPolls = 200000;
// Fewer left behind than this did not lock the next client out for long.
constexpr size_t kPollsThatLockedOut = 50000;
constexpr int64_t kOpenLimitMs = 5000;

void PutWord(std::vector<uint8_t>& bytes, uint32_t word) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The departed client: its ends of both status channels, START, then the
// polls, none of whose answers it reads; then it leaves. The count of polls
// the kernel took.
size_t FloodAndLeave(const InstalledRoot& root) {
  static const std::string kConnected = " --- APPLICATION CONNECTED ---";
  // Without a client the service makes its status channels anew every 5 s:
  // a START that met that is made again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const size_t connected = Count(root.Log(), kConnected);
    const int listener = LoopbackListen(QelChannelPort(QEL_CHANNEL_ST_REQ));
    const int request = LoopbackAccept(listener, 30000);
    const int reply = LoopbackConnect(QelChannelPort(QEL_CHANNEL_ST_REPLY), 30000);
    // Room for every poll in this end's send buffer (root may go past the
    // system's limit), so that the kernel holds them all once it has gone.
    const int sendBuffer = 8 << 20;
    if (::setsockopt(request, SOL_SOCKET, SO_SNDBUFFORCE, &sendBuffer, sizeof sendBuffer) != 0) {
      ::setsockopt(request, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    }
    std::vector<uint8_t> words;
    PutWord(words, QelMsg::START);
    size_t sent = LoopbackSendWithin(request, words.data(), words.size(), 1000);
    const auto end = Clock::now() + std::chrono::seconds(3);
    while (Count(root.Log(), kConnected) == connected && Clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (Count(root.Log(), kConnected) > connected) {
      words.clear();
      for (size_t i = 0; i < kPolls; ++i) PutWord(words, QelMsg::PING);
      sent = LoopbackSendWithin(request, words.data(), words.size(), 10000);
      // A moment of being answered, as a client that stalls and then goes.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } else {
      sent = 0;
    }
    for (const int fd : {reply, request, listener}) {
      if (fd >= 0) ::close(fd);
    }
    if (sent > 0) return sent / 4;
  }
  ADD_FAILURE() << "the service never took the departing client\n" << root.Log();
  return 0;
}

TEST(StatusFlood, ClientThatLeftUnreadPollsDoesNotKeepTheNextOneOut) {
  SimulatedService service;
  service.Start();
  ASSERT_FALSE(HasFatalFailure());
  const InstalledRoot& root = service.Root();
  ASSERT_TRUE(service.WaitLoaded()) << root.Log();

  const size_t left = FloodAndLeave(root);
  ASSERT_GE(left, kPollsThatLockedOut) << "the kernel took too few polls to show the fault";

  const auto start = Clock::now();
  const uint32_t opened = QelOpen();
  const int64_t tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_EQ(opened, 0u) << root.Log();
  EXPECT_LT(tookMs, kOpenLimitMs) << "polls left behind: " << left;
  EXPECT_EQ(QelClose(), 0u);
}

}  // namespace
