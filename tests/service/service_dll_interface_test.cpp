// The service's client interface and its status thread against the fake
// client over real channels on the test's own port block. The test thread
// stands in for the worker.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/channel/channel_ids.h"
#include "common/runtime/log.h"
#include "common/runtime/qel_time.h"
#include "common/channel/service_message.h"
#include "common/runtime/status_bits.h"
#include "common/channel/status_exchange.h"
#include "platform/sockets/peer_owner.h"
#include "service/client/service_dll_interface.h"
#include "service/host/call_trace.h"
#include "tests/support/fake_client.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/port_block.h"
#include "tests/support/temp_root.h"
#include "tests/support/thrown_code.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLongWaitMs = 30000;

constexpr char kStatusConnectionEndedLine[] = "StatusThread: a status connection ended; status channels closed";

int64_t MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>((i * 31 + seed) ^ (i >> 9));
  return bytes;
}

// The service's end of a channel's connection (both ends live in this
// process): the connected socket on the channel's port. -1 when none.
int ServiceEndOf(uint32_t channel) {
  const int32_t port = QelChannelPort(channel);
  for (int fd = 0; fd < 1024; ++fd) {
    sockaddr_in local{}, peer{};
    socklen_t localLen = sizeof local, peerLen = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0 || local.sin_family != AF_INET ||
        ntohs(local.sin_port) != port) {
      continue;
    }
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) == 0) return fd;  // not the listener
  }
  return -1;
}

// Call trace codes that the status thread pushes first thing in ConnectDll
// and DisconnectDll.
constexpr uint32_t kTraceConnectDll = 0x201;
constexpr uint32_t kTraceDisconnectDll = 0x207;

// Holds the thread that pushes `code` on the call trace (the status thread
// entering ConnectDll or DisconnectDll) until Release: a state of the status
// thread in which the test acts. Installed while the object lives; one at a
// time.
class TraceHold {
 public:
  explicit TraceHold(uint32_t code) {
    sCode.store(code);
    sHeld.store(false);
    sRelease.store(false);
    QelTraceSetPushHookForTest(&Hook);
  }
  ~TraceHold() {
    Release();
    QelTraceSetPushHookForTest(nullptr);
  }
  TraceHold(const TraceHold&) = delete;
  TraceHold& operator=(const TraceHold&) = delete;

  bool AwaitHeld() { return WaitUntil([] { return sHeld.load(); }, kLongWaitMs); }
  // The thread held (once AwaitHeld is true).
  std::thread::id HeldThread() const { return sHeldThread.load(); }
  void Release() { sRelease.store(true); }

 private:
  static void Hook(uint32_t code) {
    if (code != sCode.load() || sRelease.load()) return;
    sHeldThread.store(std::this_thread::get_id());
    sHeld.store(true);
    while (!sRelease.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Static: a thread may still be in the hook while it is taken away.
  static inline std::atomic<uint32_t> sCode{0};
  static inline std::atomic<bool> sHeld{false};
  static inline std::atomic<bool> sRelease{true};
  static inline std::atomic<std::thread::id> sHeldThread{};
};

// The real clock with one action for one thread: at each of that thread's
// reads of the clock after Arm the action runs, until it returns true. Code
// under test whose look at the clock comes at a known point (a channel write
// about to put its bytes, once it has measured its room; the status thread
// at the end of a pass) then meets a peer that acts exactly there, or is held
// there. Installed while the object lives; one at a time.
class ActionAtClockRead {
 public:
  ActionAtClockRead() { TimeSetClockHook(&kHook); }
  ~ActionAtClockRead() {
    sArmed.store(false);
    TimeSetClockHook(nullptr);
  }
  ActionAtClockRead(const ActionAtClockRead&) = delete;
  ActionAtClockRead& operator=(const ActionAtClockRead&) = delete;

  void Arm(std::thread::id thread, std::function<bool()> action) {
    sAction = std::move(action);
    sThread.store(thread);
    sArmed.store(true);
  }

 private:
  static uint64_t Now(void*) {
    // Not again inside the action, which may read the clock itself.
    if (sArmed.load() && std::this_thread::get_id() == sThread.load() && !sInAction.exchange(true)) {
      if (sAction()) sArmed.store(false);
      sInAction.store(false);
    }
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
  }
  static void Sleep(void*, int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  // Static: channel threads may still be reading the clock through the hook
  // while it is taken away.
  static constexpr QelClockHook kHook{&Now, &Sleep, nullptr};
  static inline std::atomic<bool> sArmed{false};
  static inline std::atomic<bool> sInAction{false};
  static inline std::atomic<std::thread::id> sThread{};
  static inline std::function<bool()> sAction;
};

bool SendWord(int fd, uint32_t word) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                            static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
  return LoopbackSendWithin(fd, bytes, sizeof bytes, 1000) == sizeof bytes;
}

// The service's end of a connection it made to `port` (the status request
// channel's reader): the connected socket whose peer is at the port and which
// is not itself at it. -1 when none.
int ServiceConnectionTo(int32_t port) {
  for (int fd = 0; fd < 1024; ++fd) {
    sockaddr_in local{}, peer{};
    socklen_t localLen = sizeof local, peerLen = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0 || local.sin_family != AF_INET ||
        ntohs(local.sin_port) == port) {
      continue;
    }
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) == 0 && ntohs(peer.sin_port) == port) {
      return fd;
    }
  }
  return -1;
}

class DllInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogResetForTest();
    TestPortBase();
    mIfc = std::make_unique<QelServiceDllInterface>(mStatus);
  }
  void TearDown() override { mIfc.reset(); }

  std::string Log() const { return ReadFileText(mRoot.LogFile()); }
  size_t LogCount(const std::string& text) const {
    return CountOccurrences(Log(), text);
  }
  bool Connected() const { return mStatus.IsBitSet(QEL_STATUS_SVC_CONN); }

  // Connects the client and waits until the service has taken it.
  //
  // A client that left just before may have left the service a connection
  // on one of its status channels, made after its drop (the service opens
  // them anew at once) and ended when it closed its own. The service drops
  // whatever is on its status channels once it notices such an end, a START
  // that came meanwhile with it; the client library recovers through the
  // service-error bit of its next poll, the fake client does not. So the
  // client announces itself only once a poll of its own has been answered
  // (with the service-error bit: it is not yet connected): the status thread
  // then serves this client's status connections and no other.
  void ConnectClient(FakeClient& client) {
    client.Channels().OpenStatusChannels();
    QelErrorCode polled = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
          polled = ThrownCode([&] { client.Ping(); });
          return polled == QEL_ERR_SERVICE_RECOVERING;
        },
        kLongWaitMs))
        << std::hex << "0x" << polled << "\n" << Log();
    ASSERT_TRUE(client.Connect()) << "the service's channels did not come to the client\n" << Log();
    ASSERT_TRUE(WaitUntil([&] { return Connected(); }, kLongWaitMs)) << "the service did not take the client\n" << Log();
  }

  // The worker's side of one request: the record, its payload, the reply.
  TQelServiceMessage TakeRequest(std::vector<uint8_t>& payload) {
    EXPECT_TRUE(WaitUntil([&] { return mIfc->MessageBytesAvail() >= QEL_SERVICE_MESSAGE_BYTES; }, kLongWaitMs));
    TQelServiceMessage request{};
    mIfc->ReadMessage(&request);
    payload.resize(QelRequestPayloadLength(request.message, request.param1, request.param2));
    mIfc->ReadMessageData(payload.data(), static_cast<uint32_t>(payload.size()));
    return request;
  }

  TempRoot mRoot;
  QelStatusWord mStatus;
  std::unique_ptr<QelServiceDllInterface> mIfc;
};

TEST_F(DllInterfaceTest, StatusAnswerCarriesTheWordAndTheBlockOnce) {
  mStatus.SetBits(QEL_STATUS_USB | QEL_STATUS_POWER);
  FakeClient client;
  ASSERT_NO_FATAL_FAILURE(ConnectClient(client));

  std::vector<uint8_t> reply = client.Ping();
  ASSERT_EQ(reply.size(), QEL_STATUS_REPLY_BYTES);
  EXPECT_EQ(QelDecodeStatusWord(reply.data()), QEL_STATUS_USB | QEL_STATUS_POWER | QEL_STATUS_SVC_CONN);
  for (int i = 0; i < QEL_DEVICE_STATUS_WORDS; ++i) EXPECT_EQ(client.DeviceWord(i), 0) << "word " << i;

  // New device status: the next answer carries it with the flag 0x8000 and
  // takes the acquiring and overflow flags into the status word.
  uint16_t block[QEL_DEVICE_STATUS_WORDS];
  for (int i = 0; i < QEL_DEVICE_STATUS_WORDS; ++i) block[i] = static_cast<uint16_t>(0x100 + i);
  block[0] = QEL_DEVSTAT0_ACQUIRING | QEL_DEVSTAT0_FIFO_OVERFLOW;
  mIfc->UpdateStatus(block, QEL_DEVICE_BLOCK_BYTES);
  reply = client.Ping();
  EXPECT_EQ(QelDecodeStatusWord(reply.data()) & (QEL_STATUS_IO | QEL_STATUS_QEL_OVERFLOW),
            QEL_STATUS_IO | QEL_STATUS_QEL_OVERFLOW);
  EXPECT_TRUE(mStatus.IsBitSet(QEL_STATUS_IO | QEL_STATUS_QEL_OVERFLOW));
  EXPECT_EQ(client.DeviceWord(0), 0x8003);
  for (int i = 1; i <= 11; ++i) EXPECT_EQ(client.DeviceWord(i), 0x100 + i) << "word " << i;
  // Nothing queued on the data channels.
  EXPECT_EQ(client.DeviceWord(QEL_DEVSTAT_FD_QUEUED), 0);
  EXPECT_EQ(client.DeviceWord(QEL_DEVSTAT_TD_QUEUED), 0);
  EXPECT_EQ(client.DeviceWord(QEL_DEVSTAT_PERCENT), 0);

  // The same block again is no longer new; the answer is exactly 36 bytes,
  // so nothing else waits behind it.
  client.Ping();
  EXPECT_EQ(client.DeviceWord(0), 0x0003);
  EXPECT_EQ(client.Channels().BytesAvailable(QEL_CHANNEL_ST_REPLY), 0);

  block[0] = 0;
  mIfc->UpdateStatus(block, QEL_DEVICE_BLOCK_BYTES);
  reply = client.Ping();
  EXPECT_EQ(QelDecodeStatusWord(reply.data()) & (QEL_STATUS_IO | QEL_STATUS_QEL_OVERFLOW), 0u);
  EXPECT_FALSE(mStatus.IsBitSet(QEL_STATUS_IO));
  EXPECT_FALSE(mStatus.IsBitSet(QEL_STATUS_QEL_OVERFLOW));
  EXPECT_EQ(ThrownCode([&] { mIfc->UpdateStatus(block, QEL_DEVICE_BLOCK_BYTES - 2); }), QEL_ERR_STATUS_COUNT);

  // The service-error bit of a recovery reaches the client once.
  mStatus.SetBits(QEL_STATUS_SVC_ERROR);
  EXPECT_EQ(ThrownCode([&] { client.Ping(); }), QEL_ERR_SERVICE_RECOVERING);
  // Cleared once the answer went out, which the client may see first.
  EXPECT_TRUE(WaitUntil([&] { return !mStatus.IsBitSet(QEL_STATUS_SVC_ERROR); }));
  EXPECT_EQ(ThrownCode([&] { client.Ping(); }), 0u);
  EXPECT_TRUE(Connected());
}

TEST_F(DllInterfaceTest, OneClientAtATimeAndStartOnlyKeepsItAlive) {
  FakeClient client;
  ASSERT_NO_FATAL_FAILURE(ConnectClient(client));
  client.Ping();
  auto& reply = client.Channels().Channel(QEL_CHANNEL_MSG_REPLY);
  ASSERT_TRUE(WaitUntil([&] { return reply.IsConnected(); }));

  // Another client cannot take the link: the first one's ends hold its ports.
  {
    FakeClient second;
    EXPECT_NE(ThrownCode([&] { second.Connect(); }), 0u);
  }

  // START again and again, never a PING, for longer than the 2000 ms
  // watchdog: each START only restarts the watchdog, so the client stays,
  // its channels are never rebuilt, and it was connected once.
  const auto start = Clock::now();
  while (MsSince(start) < 3500) {
    client.SendStatusWord(QelMsg::START);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(Connected()) << "after " << MsSince(start) << " ms";
    ASSERT_TRUE(reply.IsConnected());
  }
  client.Ping();
  EXPECT_TRUE(client.SystemStatus() & QEL_STATUS_SVC_CONN);
  EXPECT_EQ(LogCount(" --- APPLICATION CONNECTED ---"), 1u) << Log();
  EXPECT_EQ(LogCount(" --- APPLICATION DISCONNECTED ---"), 0u) << Log();

  client.Disconnect();
  EXPECT_TRUE(WaitUntil([&] { return !Connected(); }, kLongWaitMs));
  EXPECT_EQ(LogCount(" --- APPLICATION DISCONNECTED ---"), 1u);
}

TEST_F(DllInterfaceTest, DroppedClientLearnsItAndTheNextOneIsServed) {
  struct Case {
    const char* name;
    uint32_t word;       // status word that drops the client, 0 for silence
    bool polls;          // the client polls once before it acts
    int64_t earliestMs;  // earliest drop after the last status word
  };
  const Case cases[] = {
      {"silent after a poll", 0, true, QEL_WATCHDOG_CONNECTED_MS},
      {"never polled after START", 0, false, QEL_WATCHDOG_IDLE_MS},
      {"STOP", QelMsg::STOP, true, 0},
      {"unknown word", 260, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClient client;
    auto last = Clock::now();
    ASSERT_NO_FATAL_FAILURE(ConnectClient(client));
    const uint32_t drops = mIfc->ClientDrops();
    if (c.polls) {
      last = Clock::now();
      const QelErrorCode polled = ThrownCode([&] { client.Ping(); });
      ASSERT_EQ(polled, 0u) << std::hex << "0x" << polled << "\n" << Log();
    }
    if (c.word != 0) {
      last = Clock::now();
      client.SendStatusWord(c.word);
    }
    ASSERT_TRUE(WaitUntil([&] { return !Connected(); }, kLongWaitMs));
    const int64_t silentMs = MsSince(last);
    // The worker learns of every drop, even one followed at once by a new
    // client, through the drop count.
    EXPECT_EQ(mIfc->ClientDrops(), drops + 1);
    EXPECT_GE(silentMs, c.earliestMs);
    // Its channels went with it.
    EXPECT_TRUE(WaitUntil([&] { return !client.Channels().Channel(QEL_CHANNEL_MSG_REPLY).IsConnected(); }));

    // A client that goes on polling is told through the service-error bit,
    // on the status channels that the service opened anew.
    QelErrorCode seen = 0;
    EXPECT_TRUE(WaitUntil(
        [&] {
          seen = ThrownCode([&] { client.Ping(); });
          return seen == QEL_ERR_SERVICE_RECOVERING;
        },
        kLongWaitMs))
        << std::hex << seen;
    EXPECT_FALSE(Connected());
    // Once more: the service has then seen both of the client's new status
    // connections standing, so it notices when they end.
    EXPECT_EQ(ThrownCode([&] { client.Ping(); }), QEL_ERR_SERVICE_RECOVERING);

    // As the client library then does: drop the link and connect anew, here
    // once the service has noticed the departure and closed its status
    // channels. (Come before, the next client's START could be taken with
    // them; the library recovers from that through the service-error bit of
    // its next poll, the fake client does not.)
    const size_t ended = LogCount(kStatusConnectionEndedLine);
    client.Abandon();
    ASSERT_TRUE(WaitUntil([&] { return LogCount(kStatusConnectionEndedLine) > ended; }, kLongWaitMs))
        << "the service did not notice the departed client\n" << Log();
    FakeClient next;
    ASSERT_NO_FATAL_FAILURE(ConnectClient(next));
    EXPECT_EQ(ThrownCode([&] { next.Ping(); }), 0u);
    EXPECT_TRUE(next.SystemStatus() & QEL_STATUS_SVC_CONN);
    next.Disconnect();
    ASSERT_TRUE(WaitUntil([&] { return !Connected(); }, kLongWaitMs));
  }
  EXPECT_NE(Log().find("QelServiceDllInterface::StatusThread. Case default. request= 260"), std::string::npos);
}

// A client whose status connection ends (a process that went, whatever it
// left unread) is dropped at once, not when the watchdog runs out, and both
// status channels are made anew for the next one.
TEST_F(DllInterfaceTest, ClientWhoseStatusConnectionEndsIsDroppedAtOnce) {
  for (const uint32_t id : {QEL_CHANNEL_ST_REPLY, QEL_CHANNEL_ST_REQ}) {
    SCOPED_TRACE(id);
    FakeClient client;
    ASSERT_NO_FATAL_FAILURE(ConnectClient(client));
    client.Ping();
    const uint32_t drops = mIfc->ClientDrops();
    const size_t ended = LogCount(kStatusConnectionEndedLine);
    client.Channels().Channel(id).Close();
    // The drop for the end writes its line once the channels are closed; a
    // drop by the watchdog writes none.
    ASSERT_TRUE(WaitUntil([&] { return LogCount(kStatusConnectionEndedLine) > ended; }, kLongWaitMs))
        << "the client was not dropped for its ended status connection\n" << Log();
    EXPECT_EQ(mIfc->ClientDrops(), drops + 1) << Log();
    EXPECT_FALSE(Connected());
    client.Abandon();
    FakeClient next;
    ASSERT_NO_FATAL_FAILURE(ConnectClient(next));
    EXPECT_EQ(ThrownCode([&] { next.Ping(); }), 0u);
    next.Disconnect();
    ASSERT_TRUE(WaitUntil([&] { return !Connected(); }, kLongWaitMs));
  }
  // The client's other status channel may meet the service's new one before
  // it goes: that ends too.
  EXPECT_GE(LogCount(kStatusConnectionEndedLine), 2u) << Log();
}

// A client whose status link has ended has gone, before the status thread
// has dropped it: what is written for it while its readers are away is
// dropped as taken, at once, and no write fails for a reader that will not
// come. Here the status thread is held as it begins the drop, with every
// channel still open.
TEST_F(DllInterfaceTest, WritesForAClientWhoseStatusLinkEndedAreDroppedBeforeItsDrop) {
  FakeClient client;
  ASSERT_NO_FATAL_FAILURE(ConnectClient(client));
  const uint32_t drops = mIfc->ClientDrops();
  TraceHold hold(kTraceDisconnectDll);
  client.Abandon();
  ASSERT_TRUE(hold.AwaitHeld()) << "the service did not begin to drop the client\n" << Log();
  // The client's ends have gone: the service's ends of their connections are
  // closed, its status request connection too.
  for (const uint32_t id : {QEL_CHANNEL_TD, QEL_CHANNEL_REG, QEL_CHANNEL_IMAGE, QEL_CHANNEL_MSG_REPLY}) {
    ASSERT_TRUE(WaitUntil([&] { return ServiceEndOf(id) < 0; }, kLongWaitMs)) << "channel " << id;
  }
  ASSERT_TRUE(WaitUntil([] { return ServiceConnectionTo(QelChannelPort(QEL_CHANNEL_ST_REQ)) < 0; }, kLongWaitMs));
  ASSERT_TRUE(Connected());

  const std::vector<uint8_t> data = Pattern(4096, 4);
  const auto n = static_cast<uint32_t>(data.size());
  struct Case {
    const char* name;
    std::function<void(uint32_t*)> write;
  };
  const Case cases[] = {
      {"samples", [&](uint32_t* written) { mIfc->WriteData(QEL_CHANNEL_TD, data.data(), n, written); }},
      {"samples of a pass", [&](uint32_t* written) { mIfc->WriteData(QEL_CHANNEL_TD, data.data(), n, written, true); }},
      {"register values", [&](uint32_t* written) { mIfc->WriteData(QEL_CHANNEL_REG, data.data(), n, written); }},
      {"image", [&](uint32_t* written) { mIfc->WriteImage(data.data(), n, written); }},
  };
  {
    // A write that waited for a reader would sleep on this thread.
    VirtualClock clock(GetTickCount64Ns());
    clock.DriveFromThisThread(0);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      uint32_t written = 0;
      const QelErrorCode code = ThrownCode([&] { c.write(&written); });
      EXPECT_EQ(code, 0u) << std::hex << "0x" << code;
      EXPECT_EQ(written, n);
    }
    TQelServiceMessage reply = QelRequestMessage(QelMsg::REQUEST_VER, 9, 0, 0);
    const QelErrorCode code = ThrownCode([&] { mIfc->WriteMessageResult(&reply); });
    EXPECT_EQ(code, 0u) << std::hex << "0x" << code;
  }
  EXPECT_EQ(LogCount("Result dropped, the client has gone."), 1u) << Log();
  hold.Release();
  EXPECT_TRUE(WaitUntil([&] { return mIfc->ClientDrops() == drops + 1; }, kLongWaitMs));
  EXPECT_FALSE(mStatus.IsBitSet(QEL_STATUS_SVC_ERROR));
}

// The connected client's status request connection, the one that carried
// its START, is replaced by another before the status thread looks again
// (here it is held as it takes the client; a connection first seen in the
// pass that reads START is not yet confirmed, so the change of connection
// alone does not tell an end). The client that announced itself has gone
// with its connection: it is dropped as for an ended one, not kept with a
// session that no connection stands for, whose writes would all count as
// for a client that has gone.
TEST_F(DllInterfaceTest, AClientWhoseStatusRequestConnectionIsReplacedIsDropped) {
  const int32_t requestPort = QelChannelPort(QEL_CHANNEL_ST_REQ);
  // The test is the client's end of the status request channel: the
  // listener that the service's reader connects to.
  int listener = LoopbackListen(requestPort);
  ASSERT_GE(listener, 0);
  const int stopper = LoopbackAccept(listener, kLongWaitMs);
  ASSERT_GE(stopper, 0);

  ActionAtClockRead clock;
  std::atomic<bool> passHeld{false};
  std::atomic<bool> passRelease{false};
  {
    // A STOP makes the status thread open its status channels anew. It is
    // held as it begins, and nothing listens once it goes on; then it is
    // held again at its first look at the clock with the new channels open,
    // in a pass that found no status request connection.
    TraceHold drop(kTraceDisconnectDll);
    ASSERT_TRUE(SendWord(stopper, QelMsg::STOP));
    ASSERT_TRUE(drop.AwaitHeld()) << Log();
    ::close(stopper);
    ::close(listener);
    clock.Arm(drop.HeldThread(), [&] {
      if (!mIfc->StatusChannelsOpen()) return false;
      passHeld.store(true);
      while (!passRelease.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return true;
    });
  }
  ASSERT_TRUE(WaitUntil([&] { return passHeld.load(); }, kLongWaitMs)) << Log();

  // A client connects and announces itself while no pass looks, so the pass
  // that first sees its connection reads its START: the word is in the
  // service's channel (nothing left unacknowledged on the client's side,
  // nothing unread on the service's).
  listener = LoopbackListen(requestPort);
  ASSERT_GE(listener, 0);
  const int first = LoopbackAccept(listener, kLongWaitMs);
  ASSERT_GE(first, 0);
  ASSERT_TRUE(SendWord(first, QelMsg::START));
  ASSERT_TRUE(WaitUntil([&] {
    const int service = ServiceConnectionTo(requestPort);
    int unacknowledged = -1, unread = -1;
    return service >= 0 && ::ioctl(first, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0 &&
           ::ioctl(service, FIONREAD, &unread) == 0 && unread == 0;
  }));
  const uint32_t drops = mIfc->ClientDrops();
  const size_t ended = LogCount(kStatusConnectionEndedLine);
  int second = -1;
  {
    TraceHold take(kTraceConnectDll);
    passRelease.store(true);
    ASSERT_TRUE(take.AwaitHeld()) << "the service did not take the client\n" << Log();
    // The client's connection ends and the service's reader connects again
    // before the status thread looks.
    ::close(first);
    second = LoopbackAccept(listener, kLongWaitMs);
    ASSERT_GE(second, 0);
  }
  ASSERT_TRUE(WaitUntil([&] { return mIfc->ClientDrops() != drops && mIfc->StatusChannelsOpen(); }, kLongWaitMs))
      << Log();
  // Dropped for the connection that ended, not by the watchdog later.
  EXPECT_GT(LogCount(kStatusConnectionEndedLine), ended) << Log();
  ::close(second);
  ::close(listener);
}

// A write that measured its room in a nearly full data ring, whose client
// goes and is dropped before its bytes go in, is dropped as taken: counted
// whole, not as the room it found, which would read as a channel without
// room and fail the stream parser. The client here dies as the write is
// about to put its bytes (its first look at the clock).
TEST_F(DllInterfaceTest, DataForAClientThatGoesWhileItsRingIsNearlyFullCountsAsTaken) {
  FakeClient client;
  ASSERT_NO_FATAL_FAILURE(ConnectClient(client));
  client.StartKeepAlive();  // filling the channel takes its time on a loaded machine
  auto& clientTd = client.Channels().Channel(QEL_CHANNEL_TD);
  // The client takes nothing and returns no credit. 1 MiB at a time while
  // the service's ring is empty, until the client's ring holds the whole
  // credit; then nothing more is sent, and the service's ring is filled up
  // to kRoom free bytes.
  constexpr uint32_t kRoom = 1000;
  const std::vector<uint8_t> chunk(1 << 20, 0x5A);
  ASSERT_TRUE(WaitUntil(
      [&] {
        if (clientTd.BytesAvailable() == QEL_DATA_CHANNEL_BYTES) return true;
        if (mIfc->BytesFree(QEL_CHANNEL_TD) == QEL_DATA_CHANNEL_BYTES) {
          uint32_t written = 0;
          mIfc->WriteData(QEL_CHANNEL_TD, chunk.data(), static_cast<uint32_t>(chunk.size()), &written);
        }
        return false;
      },
      kLongWaitMs));
  while (mIfc->BytesFree(QEL_CHANNEL_TD) > kRoom) {
    const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(chunk.size()), mIfc->BytesFree(QEL_CHANNEL_TD) - kRoom);
    uint32_t written = 0;
    mIfc->WriteData(QEL_CHANNEL_TD, chunk.data(), n, &written);
    ASSERT_EQ(written, n);
  }
  ASSERT_EQ(mIfc->BytesFree(QEL_CHANNEL_TD), kRoom);
  client.StopKeepAlive();

  const uint32_t drops = mIfc->ClientDrops();
  uint32_t freeAtPut = 0;
  uint32_t written = 0;
  QelErrorCode code = 0;
  {
    ActionAtClockRead clock;
    clock.Arm(std::this_thread::get_id(), [&] {
      freeAtPut = mIfc->BytesFree(QEL_CHANNEL_TD);
      client.Abandon();
      EXPECT_TRUE(WaitUntil([&] { return mIfc->ClientDrops() != drops; }, kLongWaitMs)) << Log();
      return true;
    });
    const std::vector<uint8_t> data = Pattern(4096, 6);
    code = ThrownCode([&] { mIfc->WriteData(QEL_CHANNEL_TD, data.data(), 4096, &written); });
  }
  // The write had measured its room in the full ring; the client went after.
  EXPECT_EQ(freeAtPut, kRoom) << "the client did not go as the write put its bytes";
  EXPECT_EQ(code, 0u) << std::hex << "0x" << code;
  EXPECT_EQ(written, 4096u);
  EXPECT_FALSE(Connected());
}

// A client taken while a dropped one's device is still open or acquiring
// would take that session for its own: it is taken once the worker has
// closed it. Data for a dropped client goes nowhere, at once.
TEST_F(DllInterfaceTest, NextClientWaitsForTheDroppedSessionToClose) {
  uint32_t written = 0;
  const std::vector<uint8_t> data = Pattern(4096, 1);
  {
    // A write that waited for a reader would sleep on this thread.
    VirtualClock clock(GetTickCount64Ns());
    clock.DriveFromThisThread(0);
    EXPECT_EQ(ThrownCode([&] { mIfc->WriteData(QEL_CHANNEL_TD, data.data(), 4096, &written); }), 0u);
    EXPECT_EQ(written, 4096u);
    EXPECT_EQ(ThrownCode([&] { mIfc->WriteImage(data.data(), 4096, &written); }), 0u);
    EXPECT_EQ(written, 4096u);
    EXPECT_EQ(clock.SleptMs(), 0u) << "waited for a reader";
  }

  mStatus.SetBits(QEL_STATUS_OPEN | QEL_STATUS_API_IO);
  FakeClient client;
  auto connecting = std::async(std::launch::async, [&] { return client.Connect(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(Connected());
  mStatus.ClearBits(QEL_STATUS_OPEN | QEL_STATUS_API_IO);
  EXPECT_TRUE(connecting.get());
  EXPECT_TRUE(WaitUntil([&] { return Connected(); }, kLongWaitMs));
  client.Disconnect();
}

TEST_F(DllInterfaceTest, RequestsAndRepliesOfTheWorker) {
  FakeClient client;
  ASSERT_NO_FATAL_FAILURE(ConnectClient(client));
  // Without a loaded configuration the client waits long for each reply.
  mStatus.SetBits(QEL_STATUS_USB | QEL_STATUS_POWER);
  uint16_t block[QEL_DEVICE_STATUS_WORDS] = {0x0020};
  mIfc->UpdateStatus(block, QEL_DEVICE_BLOCK_BYTES);
  // The block is no longer new once a second answer followed the first.
  client.Ping();
  client.Ping();
  // Status polls go on while the client waits for replies, as the library's
  // do: replies that take their time (a short payload is refused only after
  // the channel's wait) must not let the watchdog drop the client.
  client.StartKeepAlive();

  // A request with a payload longer than the request channel holds at once,
  // answered with the system word and device word 0.
  const std::vector<uint8_t> sent = Pattern(100000, 7);
  auto answered = std::async(std::launch::async, [&] { return client.Request(QelMsg::UPDATE_CONFIG, 100000, 5, sent); });
  std::vector<uint8_t> payload;
  const TQelServiceMessage request = TakeRequest(payload);
  EXPECT_EQ(request.message, QelMsg::UPDATE_CONFIG);
  EXPECT_EQ(request.seq, 1u);
  EXPECT_EQ(request.param2, 5u);
  EXPECT_EQ(payload, sent);
  TQelServiceMessage result = QelReplyTo(request);
  result.result = 4242;
  mIfc->WriteMessageResult(&result);
  const TQelServiceMessage reply = answered.get();
  EXPECT_EQ(reply.result, 4242u);
  EXPECT_EQ(reply.seq, 1u);
  EXPECT_EQ(reply.systemStatus, QEL_STATUS_USB | QEL_STATUS_POWER | QEL_STATUS_SVC_CONN);
  EXPECT_EQ(reply.deviceStatus, 0x0020u);

  // A text reply of 70000 bytes moves in pieces through the 64 KiB reply
  // channel and arrives whole.
  std::string text(69999, 'x');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  auto textReply = std::async(std::launch::async, [&] { return client.RequestString(QelMsg::REQUEST_CONFIG); });
  const TQelServiceMessage textRequest = TakeRequest(payload);
  result = QelReplyTo(textRequest);
  result.replyKind = QelMsg::REPLY_STRING;
  result.result = static_cast<uint32_t>(text.size() + 1);
  mIfc->WriteMessageResult(&result);
  mIfc->WriteMessageData(reinterpret_cast<const uint8_t*>(text.c_str()), result.result);
  EXPECT_EQ(textReply.get(), text);

  // A payload shorter than announced is refused after the channel's wait.
  auto shortReply = std::async(std::launch::async, [&] {
    return ThrownCode([&] { client.Request(QelMsg::UPDATE_CONFIG, 10, 0, std::vector<uint8_t>(4, 1)); });
  });
  TQelServiceMessage shortRequest{};
  ASSERT_TRUE(WaitUntil([&] { return mIfc->MessageBytesAvail() >= QEL_SERVICE_MESSAGE_BYTES; }, kLongWaitMs));
  mIfc->ReadMessage(&shortRequest);
  std::vector<uint8_t> buffer(10);
  EXPECT_EQ(ThrownCode([&] { mIfc->ReadMessageData(buffer.data(), 10); }), QEL_ERR_REQUEST_PAYLOAD_SHORT);
  result = QelReplyTo(shortRequest);
  result.errorCode = QEL_ERR_REQUEST_PAYLOAD_SHORT;
  mIfc->WriteMessageResult(&result);
  EXPECT_EQ(shortReply.get(), QEL_ERR_REQUEST_PAYLOAD_SHORT);

  // A record cut short leaves the code word at 0xFFFF.
  const uint8_t partial[20] = {};
  ASSERT_EQ(client.Channels().Write(QEL_CHANNEL_MSG_REQ, partial, sizeof partial), sizeof partial);
  ASSERT_TRUE(WaitUntil([&] { return mIfc->MessageBytesAvail() == sizeof partial; }));
  TQelServiceMessage cut{};
  EXPECT_EQ(ThrownCode([&] { mIfc->ReadMessage(&cut); }), QEL_ERR_REQUEST_SHORT);
  EXPECT_EQ(cut.message, 0xFFFFu);

  // Stray bytes on the request channel are discarded.
  ASSERT_EQ(client.Channels().Write(QEL_CHANNEL_MSG_REQ, partial, sizeof partial), sizeof partial);
  ASSERT_TRUE(WaitUntil([&] { return mIfc->MessageBytesAvail() > 0; }));
  mIfc->FlushDllChannels();
  EXPECT_EQ(mIfc->MessageBytesAvail(), 0u);
}

TEST_F(DllInterfaceTest, ImageNeedsRoomForItsLengthWord) {
  FakeClient client;
  ASSERT_NO_FATAL_FAILURE(ConnectClient(client));
  client.StartKeepAlive();  // moving the images takes its time on a loaded machine
  const uint32_t capacity = mIfc->BytesFree(QEL_CHANNEL_IMAGE);
  ASSERT_EQ(capacity, QEL_DATA_CHANNEL_BYTES);

  // n + 3 free bytes, and a length whose n + 4 wraps in 32 bits: refused,
  // nothing written.
  const uint8_t* none = nullptr;
  for (const uint32_t n : {capacity - 3, 0xFFFFFFFEu}) {
    SCOPED_TRACE(n);
    uint32_t written = 77;
    EXPECT_EQ(ThrownCode([&] { mIfc->WriteImage(none, n, &written); }), QEL_ERR_IMAGE_TOO_LARGE);
    EXPECT_EQ(written, 0u);
  }
  EXPECT_NE(Log().find("Webcam image too large for channel: image size, available space = "), std::string::npos);

  // With n + 4 free: the length word, then the image.
  const std::vector<uint8_t> image = Pattern(capacity - 4, 3);
  uint32_t written = 0;
  // A patient reader: 24 MiB may stall for seconds on a loaded machine under
  // a sanitizer, longer than a library read waits.
  auto received = std::async(std::launch::async, [&] {
    std::vector<uint8_t> bytes(image.size() + 4);
    size_t got = 0;
    WaitUntil(
        [&] {
          const auto piece = static_cast<uint32_t>(std::min<size_t>(bytes.size() - got, QEL_REPLY_PIECE_BYTES));
          got += client.Channels().Read(QEL_CHANNEL_IMAGE, bytes.data() + got, piece);
          return got == bytes.size();
        },
        2 * kLongWaitMs);
    bytes.resize(got);
    return bytes;
  });
  mIfc->WriteImage(image.data(), static_cast<uint32_t>(image.size()), &written);
  EXPECT_EQ(written, image.size());
  const std::vector<uint8_t> bytes = received.get();
  ASSERT_EQ(bytes.size(), image.size() + 4);
  uint32_t lengthWord = 0;
  for (int i = 3; i >= 0; --i) lengthWord = (lengthWord << 8) | bytes[static_cast<size_t>(i)];
  EXPECT_EQ(lengthWord, image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), bytes.begin() + 4));
}

// A client that leaves its images unread holds no queued image write: the
// writes return at once until both rings are full, then each is refused
// (the caller drops the image); the reader stays attached and, reading
// again, gets every image taken, whole and in order.
TEST_F(DllInterfaceTest, UnreadImagesFillTheChannelWithoutHoldingTheWriter) {
  FakeClient client;
  ASSERT_NO_FATAL_FAILURE(ConnectClient(client));
  client.StartKeepAlive();
  const std::vector<uint8_t> image = Pattern(1 << 20, 5);
  uint32_t taken = 0;
  QelErrorCode refused = 0;
  // Two rings of 24 MiB and the socket between them hold fewer than 64.
  for (int i = 0; i < 64 && refused == 0; ++i) {
    uint32_t written = 0;
    refused =
        ThrownCode([&] { mIfc->WriteImage(image.data(), static_cast<uint32_t>(image.size()), &written, false); });
    if (refused == 0) {
      ASSERT_EQ(written, image.size()) << "image " << i;
      ++taken;
    }
  }
  EXPECT_EQ(refused, QEL_ERR_IMAGE_TOO_LARGE);
  EXPECT_TRUE(client.Channels().Channel(QEL_CHANNEL_IMAGE).IsConnected());
  EXPECT_EQ(LogCount("reader dropped"), 0u) << Log();

  std::vector<uint8_t> bytes(image.size() + 4);
  for (uint32_t i = 0; i < taken; ++i) {
    size_t got = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
          const auto piece = static_cast<uint32_t>(std::min<size_t>(bytes.size() - got, QEL_REPLY_PIECE_BYTES));
          got += client.Channels().Read(QEL_CHANNEL_IMAGE, bytes.data() + got, piece);
          return got == bytes.size();
        },
        kLongWaitMs))
        << "image " << i << " of " << taken;
    uint32_t lengthWord = 0;
    std::memcpy(&lengthWord, bytes.data(), 4);
    ASSERT_EQ(lengthWord, image.size()) << "image " << i;
    ASSERT_TRUE(std::equal(image.begin(), image.end(), bytes.begin() + 4)) << "image " << i;
  }
  EXPECT_EQ(client.Channels().BytesAvailable(QEL_CHANNEL_IMAGE), 0);
}

// An image's length word and its bytes go to one reader: each connection of
// the image channel, however soon the last one ended, begins with a length
// word and carries whole images. The test reads the channel itself, one
// connection after another, each closed with images still on their way.
TEST_F(DllInterfaceTest, EveryReaderOfTheImageChannelGetsWholeImages) {
  FakeClient client;
  ASSERT_NO_FATAL_FAILURE(ConnectClient(client));
  client.StartKeepAlive();
  client.Channels().Channel(QEL_CHANNEL_IMAGE).Close();
  const std::vector<uint8_t> image = Pattern(200, 9);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop.load()) {
      uint32_t written = 0;
      // Refused while the channel is full or has no reader: tried again.
      if (ThrownCode([&] { mIfc->WriteImage(image.data(), static_cast<uint32_t>(image.size()), &written, false); })) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  });
  struct Join {
    std::atomic<bool>& stop;
    std::thread& thread;
    ~Join() {
      stop.store(true);
      thread.join();
    }
  } join{stop, writer};

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(QelChannelPort(QEL_CHANNEL_IMAGE)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Up to n bytes from the connection: until it ends, or within the test's
  // long wait.
  const auto readExactly = [](int fd, uint8_t* bytes, size_t n) {
    size_t got = 0;
    WaitUntil(
        [&] {
          const ssize_t r = ::recv(fd, bytes + got, n - got, MSG_DONTWAIT);
          if (r > 0) got += static_cast<size_t>(r);
          return got == n || r == 0;
        },
        kLongWaitMs);
    return got;
  };
  std::vector<uint8_t> record(image.size() + 4);
  for (int connection = 0; connection < 100; ++connection) {
    // A connection made while the service remakes its listener (after the
    // last reader's reset) ends before it was taken: connect again.
    int fd = -1;
    size_t got = 0;
    for (int attempt = 0; attempt < 100 && got == 0; ++attempt) {
      if (fd >= 0) ::close(fd);
      fd = ::socket(AF_INET, SOCK_STREAM, 0);
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(WaitUntil([&] { return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0; }, kLongWaitMs));
      got = readExactly(fd, record.data(), record.size());
    }
    for (int i = 0; i < 3; ++i) {
      if (i > 0) got = readExactly(fd, record.data(), record.size());
      ASSERT_EQ(got, record.size()) << "connection " << connection << ": image " << i << " did not come whole\n"
                                    << Log();
      uint32_t lengthWord = 0;
      std::memcpy(&lengthWord, record.data(), 4);
      ASSERT_EQ(lengthWord, image.size()) << "connection " << connection << ", image " << i;
      ASSERT_TRUE(std::equal(image.begin(), image.end(), record.begin() + 4))
          << "connection " << connection << ", image " << i;
    }
    ::close(fd);
  }
}

TEST_F(DllInterfaceTest, DataChannelQueueWordsAndPacketRoom) {
  FakeClient client;
  ASSERT_NO_FATAL_FAILURE(ConnectClient(client));
  client.StartKeepAlive();  // filling the channel takes its time on a loaded machine
  auto& clientTd = client.Channels().Channel(QEL_CHANNEL_TD);

  // The client takes nothing and returns no credit: once its ring holds the
  // whole credit, what follows stays queued in the service's ring.
  const std::vector<uint8_t> chunk(1 << 20, 0x5A);
  ASSERT_TRUE(WaitUntil(
      [&] {
        uint32_t written = 0;
        mIfc->WriteData(QEL_CHANNEL_TD, chunk.data(), static_cast<uint32_t>(chunk.size()), &written);
        EXPECT_LE(written, chunk.size());
        return clientTd.BytesAvailable() == QEL_DATA_CHANNEL_BYTES && mIfc->BytesFree(QEL_CHANNEL_TD) == 0;
      },
      kLongWaitMs));

  uint16_t block[QEL_DEVICE_STATUS_WORDS] = {0x0001};
  mIfc->AddServiceStatus(block);
  EXPECT_EQ(block[0], 0x8001);
  EXPECT_EQ(block[QEL_DEVSTAT_TD_QUEUED], QEL_DATA_CHANNEL_BYTES >> 16);
  EXPECT_EQ(block[QEL_DEVSTAT_FD_QUEUED], 0);
  EXPECT_EQ(block[QEL_DEVSTAT_PERCENT], 100);  // channel 1 in the low byte

  // Only enabled data channels count; other channel ids are ignored.
  EXPECT_FALSE(mIfc->CanAcceptPacket());
  struct Step {
    uint32_t channel;
    uint32_t state;
    bool accepts;
  };
  const Step steps[] = {
      {QEL_CHANNEL_TD, 0, true}, {QEL_CHANNEL_REG, 1, true},  {QEL_CHANNEL_REG, 0, true},
      {QEL_CHANNEL_IMAGE, 1, true}, {3, 1, true},           {QEL_CHANNEL_FD, 1, true},
      {QEL_CHANNEL_TD, 2, true}, {QEL_CHANNEL_TD, 1, false}, {QEL_CHANNEL_REG, 0, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "SetEnabled(" << s.channel << ", " << s.state << ")");
    mIfc->SetEnabled(s.channel, s.state);
    EXPECT_EQ(mIfc->CanAcceptPacket(), s.accepts);
  }

  // Credit returned by the client lets the queue drain into the room the
  // client made.
  std::vector<uint8_t> taken(0x800000);
  ASSERT_EQ(client.Channels().Read(QEL_CHANNEL_TD, taken.data(), static_cast<uint32_t>(taken.size())), taken.size());
  mIfc->ReleaseClientUsage(QEL_CHANNEL_TD, static_cast<uint32_t>(taken.size()));
  EXPECT_TRUE(WaitUntil([&] { return mIfc->BytesFree(QEL_CHANNEL_TD) == taken.size(); }, kLongWaitMs));
  EXPECT_TRUE(mIfc->CanAcceptPacket());

  // Resetting the service's channels empties the queue.
  mIfc->ResetChannels();
  EXPECT_EQ(mIfc->BytesFree(QEL_CHANNEL_TD), QEL_DATA_CHANNEL_BYTES);
  mIfc->AddServiceStatus(block);
  EXPECT_EQ(block[QEL_DEVSTAT_TD_QUEUED], 0);
  EXPECT_EQ(block[QEL_DEVSTAT_PERCENT], 0);
}

// A flush: the service resets its channels and answers, then the client
// flushes its ends until its input is idle. Bytes the service sent before the
// reset that TCP still held on the service's side then (a short tail waits
// until the client's end acknowledges what went before, 40 ms or more) came
// after the client's flush, and an ended acquisition's samples were read at
// the front of the next one. Here a cork holds such a tail until the reset
// first waits, or past the client's flush when it does not wait.
TEST_F(DllInterfaceTest, ResetReturnsOnceWhatWasSentIsWithTheClient) {
  FakeClient client;
  ASSERT_NO_FATAL_FAILURE(ConnectClient(client));
  // The client's end connects before the service's sender accepts it.
  int td = -1;
  ASSERT_TRUE(WaitUntil([&] { return (td = ServiceEndOf(QEL_CHANNEL_TD)) >= 0; }, kLongWaitMs))
      << "the service did not accept the client's TD connection\n" << Log();
  const int on = 1, off = 0;
  ASSERT_EQ(::setsockopt(td, IPPROTO_TCP, TCP_CORK, &on, sizeof on), 0);
  const auto stale = Pattern(8000, 1);
  uint32_t written = 0;
  mIfc->WriteData(QEL_CHANNEL_TD, stale.data(), static_cast<uint32_t>(stale.size()), &written);
  ASSERT_EQ(written, stale.size());
  // Handed to the connection and held there.
  ASSERT_TRUE(WaitUntil([&] {
    int held = 0;
    return ::ioctl(td, SIOCOUTQ, &held) == 0 && held == static_cast<int>(stale.size());
  }));
  {
    VirtualClock clock(GetTickCount64Ns());
    clock.DriveFromThisThread(0);
    bool corked = true;
    clock.OnSleep([&](uint64_t) {
      if (std::exchange(corked, false)) ::setsockopt(td, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    mIfc->ResetChannels();
  }
  EXPECT_EQ(LogCount("not yet received by the client"), 0u) << Log();
  {
    // The client's side of the flush; its idle polls take no time.
    VirtualClock clock(GetTickCount64Ns());
    clock.DriveFromThisThread(0);
    clock.OnSleep([](uint64_t) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    client.Channels().Flush(QEL_CHANNEL_TD);
  }
  ::setsockopt(td, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
  const auto fresh = Pattern(100, 2);
  mIfc->WriteData(QEL_CHANNEL_TD, fresh.data(), static_cast<uint32_t>(fresh.size()), &written);
  std::vector<uint8_t> got(fresh.size());
  uint32_t n = 0;
  ASSERT_TRUE(WaitUntil([&] {
    n += client.Channels().Read(QEL_CHANNEL_TD, got.data() + n, static_cast<uint32_t>(got.size()) - n);
    return n == got.size();
  }));
  EXPECT_EQ(got, fresh) << "bytes sent before the reset were read after the client's flush";
}

TEST_F(DllInterfaceTest, DestructionClosesEveryChannelWhateverTheStatusThreadDoes) {
  // Ended at once and at various points of its start, while the status
  // thread opens its channels.
  for (int i = 0; i < 20; ++i) {
    mIfc.reset();
    mIfc = std::make_unique<QelServiceDllInterface>(mStatus);
    std::this_thread::sleep_for(std::chrono::milliseconds(i % 4));
  }

  // With a client connected: the client's ends all lose their writer.
  FakeClient client;
  ASSERT_NO_FATAL_FAILURE(ConnectClient(client));
  client.Ping();
  mIfc.reset();
  EXPECT_FALSE(Connected());
  for (const uint32_t id : {QEL_CHANNEL_TD, QEL_CHANNEL_FD, QEL_CHANNEL_IMAGE, QEL_CHANNEL_REG,
                            QEL_CHANNEL_MSG_REPLY, QEL_CHANNEL_ST_REPLY}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(WaitUntil([&] { return !client.Channels().Channel(id).IsConnected(); }));
  }
}

// A status port that another program holds while the service runs is named
// once, with its holder, and tried again every second without a line; once
// it is free the status channels open, say so once, and a client is served.
TEST_F(DllInterfaceTest, StatusPortHeldElsewhereIsNamedOnceAndRetriedQuietly) {
  mIfc.reset();
  // Another program listens on the status reply port.
  const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(blocker, 0);
  const int reuse = 1;  // as the channels do: earlier connections may linger
  ASSERT_EQ(::setsockopt(blocker, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int32_t port = QelChannelPort(QEL_CHANNEL_ST_REPLY);
  address.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(::bind(blocker, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(blocker, 1), 0);

  const std::string named = "Bind fails with err:  10048 (0x00002740): " + QelHeldPortText(port, ::geteuid());
  const std::string retried = "StatusThread: status channels cannot be opened; tried again every second. rc=";
  {
    // The status thread's pauses between attempts pass on the virtual
    // clock: a minute of attempts in moments.
    VirtualClock clock(GetTickCount64Ns());
    mIfc = std::make_unique<QelServiceDllInterface>(mStatus);
    ASSERT_TRUE(WaitUntil([&] { return clock.SleptMs() >= 60000; }, kLongWaitMs)) << Log();
  }
  EXPECT_EQ(LogCount(named), 1u) << Log();
  EXPECT_EQ(LogCount("Bind fails with err"), 1u) << Log();
  EXPECT_EQ(LogCount(retried), 1u) << Log();
  ::close(blocker);

  // Once the port is free the status channels open and a client is served.
  ASSERT_TRUE(WaitUntil([&] { return LogCount("StatusThread: status channels open again") == 1; }, kLongWaitMs))
      << Log();
  FakeClient client;
  ASSERT_NO_FATAL_FAILURE(ConnectClient(client));
  EXPECT_EQ(ThrownCode([&] { client.Ping(); }), 0u);
  EXPECT_EQ(LogCount("Bind fails with err"), 1u) << Log();
}

}  // namespace
