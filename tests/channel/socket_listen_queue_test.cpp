// The queue of connections at a channel's listener under a flood: what
// queues while the sender is busy is kept and gone through (each connection
// that is no reader closed at once, unread, one whose other end has gone
// without asking the peer check), and the reader behind them is served; a
// queue found full is told to the check; a reader whose connection a full
// queue holds back tells its check and gets in once there is room.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <vector>

#include "tests/channel/channel_test_support.h"
#include "tests/support/loopback_peer.h"

using namespace channel_test;

namespace {

int LocalPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// Closes with a reset: the other end finds the connection gone, and no
// port of this process stays behind in time-wait.
void Abort(int fd) {
  const linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd);
}

// True when the other end closed the connection within limitMs without a
// byte coming first.
bool ClosedUnread(int fd, int limitMs) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, limitMs) != 1) return false;
  char c;
  return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

// Connections a listen queue holds: the listener's backlog, as the kernel
// cuts it, and one more.
int QueueCapacity() {
  int most = SOMAXCONN;
  std::ifstream("/proc/sys/net/core/somaxconn") >> most;
  return std::min(most, SOMAXCONN) + 1;
}

// Admits only the connection from `admitted` (a local port of this
// process; kAnyone: every connection); holds the questions it is asked
// until Release, so that connections queue meanwhile; counts what it is
// asked and told.
class HoldingCheck final : public QelPeerCheck {
 public:
  static constexpr int kAnyone = 0;

  bool Admit(int fd, int32_t, End) override {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length);
    std::unique_lock<std::mutex> lock(mMutex);
    ++mAsked;
    mCv.notify_all();
    mCv.wait(lock, [&] { return mReleased; });
    return mAdmitted == kAnyone || ntohs(peer.sin_port) == mAdmitted;
  }
  void Crowded(int32_t port, End end) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mCrowded.push_back({port, end});
    mCv.notify_all();
  }

  bool AwaitAsked(int n) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mCv.wait_for(lock, std::chrono::seconds(10), [&] { return mAsked >= n; });
  }
  bool AwaitCrowded() {
    std::unique_lock<std::mutex> lock(mMutex);
    return mCv.wait_for(lock, std::chrono::seconds(10), [&] { return !mCrowded.empty(); });
  }
  void Release(int admitted) {
    std::lock_guard<std::mutex> lock(mMutex);
    mAdmitted = admitted;
    mReleased = true;
    mCv.notify_all();
  }
  int Asked() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mAsked;
  }
  std::vector<std::pair<int32_t, End>> Crowded() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCrowded;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mCv;
  bool mReleased = false;
  int mAdmitted = -1;
  int mAsked = 0;
  std::vector<std::pair<int32_t, End>> mCrowded;
};

class ListenQueue : public ChannelTest {
 protected:
  ListenQueue()
      : mWriter(QEL_CHANNEL_ST_REQ, QEL_CHANNEL_OWNER_STATUS, QEL_SOCKET_ROLE_WRITER, RingBytes(QEL_CHANNEL_ST_REQ),
                PacketBytes(QEL_CHANNEL_ST_REQ), true, &mCheck) {}
  ~ListenQueue() override {
    mCheck.Release(-1);
    mWriter.Close();
  }

  // Opens the writer and makes a connection that the sender takes and asks
  // the check about; the sender then waits there while others queue.
  int HoldSender() {
    mWriter.Open();
    const int first = LoopbackConnectMade(mWriter.Port(), 5000);
    EXPECT_GE(first, 0);
    EXPECT_TRUE(mCheck.AwaitAsked(1));
    return first;
  }

  HoldingCheck mCheck;
  QelSocket mWriter;
};

TEST_F(ListenQueue, ConnectionsQueuedBeforeTheReaderAreClosedUnreadAndTheReaderIsServed) {
  const int first = HoldSender();
  // 200 connections queue behind it, as a flood would leave them: every
  // other one closed by its end at once (reset or in order), the rest kept.
  std::vector<int> kept;
  for (int i = 0; i < 200; ++i) {
    const int fd = LoopbackConnectMade(mWriter.Port(), 5000);
    ASSERT_GE(fd, 0) << "connection " << i << " found no room in the queue";
    if (i % 2 == 0) {
      kept.push_back(fd);
    } else if (i % 4 == 1) {
      Abort(fd);
    } else {
      ::close(fd);
    }
  }
  const int reader = LoopbackConnectMade(mWriter.Port(), 5000);
  ASSERT_GE(reader, 0) << "the reader found no room in the queue";
  mCheck.Release(LocalPort(reader));

  ASSERT_TRUE(WaitUntil([&] { return mWriter.IsConnected(); }));
  const uint8_t word[4] = {1, 2, 3, 4};
  EXPECT_EQ(mWriter.Write(word, sizeof word), sizeof word);
  uint8_t got[4] = {};
  pollfd p{reader, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  EXPECT_EQ(::recv(reader, got, sizeof got, MSG_WAITALL), static_cast<ssize_t>(sizeof got));
  EXPECT_TRUE(std::equal(std::begin(word), std::end(word), std::begin(got)));
  EXPECT_TRUE(ClosedUnread(first, 5000));
  for (const int fd : kept) {
    EXPECT_TRUE(ClosedUnread(fd, 5000)) << "a kept connection was not closed, or was sent bytes";
    ::close(fd);
  }
  // Asked about the connections that were still there, not about those
  // whose end had gone; the queue was never full.
  EXPECT_EQ(mCheck.Asked(), 1 + static_cast<int>(kept.size()) + 1);
  EXPECT_TRUE(mCheck.Crowded().empty());
  ::close(first);
  ::close(reader);
}

TEST_F(ListenQueue, AQueueFoundFullIsToldToTheCheck) {
  const int first = HoldSender();
  const int capacity = QueueCapacity();
  for (int i = 0; i < capacity; ++i) {
    const int fd = LoopbackConnectMade(mWriter.Port(), 5000);
    ASSERT_GE(fd, 0) << "connection " << i << " of " << capacity << " found no room in the queue";
    Abort(fd);
  }
  mCheck.Release(-1);
  ASSERT_TRUE(mCheck.AwaitCrowded());
  EXPECT_EQ(mCheck.Crowded().front().first, mWriter.Port());
  EXPECT_EQ(mCheck.Crowded().front().second, QelPeerCheck::End::kAccepted);
  // Gone through: the next connection is taken and asked about.
  const int asked = mCheck.Asked();
  const int next = LoopbackConnectMade(mWriter.Port(), 5000);
  ASSERT_GE(next, 0);
  EXPECT_TRUE(mCheck.AwaitAsked(asked + 1));
  ::close(next);
  ::close(first);
}

// A listener that takes nothing and holds one connection in its queue,
// which the test fills: the reader's connect is held back.
TEST_F(ListenQueue, AReaderHeldBackByAFullQueueTellsItsCheckAndGetsInOnceThereIsRoom) {
  const int32_t port = QelChannelPort(QEL_CHANNEL_ST_REPLY);
  const int listener = LoopbackListen(port);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  const int filler = LoopbackConnectMade(port, 5000);
  ASSERT_GE(filler, 0);

  HoldingCheck check;
  check.Release(HoldingCheck::kAnyone);
  QelSocket reader(QEL_CHANNEL_ST_REPLY, QEL_CHANNEL_OWNER_STATUS, QEL_SOCKET_ROLE_READER,
                   RingBytes(QEL_CHANNEL_ST_REPLY), PacketBytes(QEL_CHANNEL_ST_REPLY), true, &check);
  reader.Open();
  ASSERT_TRUE(check.AwaitCrowded());
  EXPECT_EQ(check.Crowded().front().first, port);
  EXPECT_EQ(check.Crowded().front().second, QelPeerCheck::End::kConnected);
  EXPECT_FALSE(reader.IsConnected());

  const int taken = LoopbackAccept(listener, 5000);  // room for one
  ASSERT_GE(taken, 0);
  EXPECT_TRUE(reader.WaitClientConnect());
  reader.Close();
  ::close(taken);
  ::close(filler);
  ::close(listener);
}

}  // namespace
