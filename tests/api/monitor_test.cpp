// The connection monitor against the fake service on real channels: connect,
// status cadence, merging of the status word, recovery and stopping.
#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "common/runtime/status_bits.h"
#include "tests/api/link_fixture.h"
#include "tests/api/link_promises.h"
#include "tests/api/scheduling_delay.h"
#include "tests/api/waiting_thread_clock.h"
#include "tests/support/port_block.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The name that the fake service's threads carry: it is built on a thread
// of that name, and a thread takes the name of the thread that starts it, so
// its status thread, its worker and the channel threads that these start
// all carry it.
constexpr char kFakeThreadName[] = "fake-service";

// Threads of this process other than the fake service's: the test's own and
// the library's. (The fake closes and reopens its status channels, with
// their threads, every 5 s while no client is connected: a count of all
// threads depends on when it is taken.)
int OwnThreadCount() {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
      std::string name;
      // A thread that ended since the listing has no name to read.
      if (std::getline(comm, name) && name != kFakeThreadName) ++n;
    }
    closedir(dir);
  }
  return n;
}

// A fake service whose threads carry kFakeThreadName.
std::unique_ptr<FakeService> NamedFakeService() {
  char own[16] = {};
  pthread_getname_np(pthread_self(), own, sizeof own);
  pthread_setname_np(pthread_self(), kFakeThreadName);
  auto service = std::make_unique<FakeService>();
  pthread_setname_np(pthread_self(), own);
  return service;
}

}  // namespace

using MonitorTest = LinkFixture;

TEST_F(MonitorTest, ConnectsAndPollsAboutOnceASecondWhileIdle) {
  Connect();
  EXPECT_EQ(service->Connects(), 1u);
  const uint32_t word = link->SystemStatus(false);
  EXPECT_TRUE(word & QEL_STATUS_SOCKETS_OK);
  EXPECT_TRUE(word & QEL_STATUS_SVC_CONN);  // the service took this client
  EXPECT_TRUE(link->IsServiceConnected());
  // The first poll comes from the timer: nothing else asks for one.
  ASSERT_TRUE(WaitUntil([&] { return service->StatusReplies() >= 1; }, 30000));

  // While idle the timer polls once a second has passed without fresh
  // status: over any span never more than once per whole second of it and
  // once more, and at least once per 2 s, the service's watchdog, which
  // therefore never drops the client. (Bounds over the span measured, not
  // over the 5 s asked for: a loaded machine stretches both.)
  const auto start = Clock::now();
  const uint64_t before = service->StatusReplies();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const uint64_t polls = service->StatusReplies() - before;
  const long long spanMs = MsSince(start);
  EXPECT_LE(polls, static_cast<uint64_t>(spanMs / 1000 + 1)) << spanMs << " ms";
  EXPECT_GE(polls, static_cast<uint64_t>(spanMs / 2000)) << spanMs << " ms";
  EXPECT_EQ(service->Connects(), 1u);
}

TEST_F(MonitorTest, ReceivedWordReplacesTheServiceBitsAndKeepsTheLibraryBits) {
  Connect();
  service->SetStatusBits(QEL_STATUS_POWER | QEL_STATUS_OVERFLOW | QEL_STATUS_ST_LOGGING);
  uint16_t block[16];
  for (int i = 0; i < 16; ++i) block[i] = static_cast<uint16_t>(0x100 + i);
  service->SetDeviceBlock(block);
  Refresh();

  const uint32_t word = link->SystemStatus(false);
  const uint32_t own = QEL_STATUS_SOCKETS_OK | QEL_STATUS_COMM_OK | QEL_STATUS_DLL_VALID;
  EXPECT_EQ(word & QEL_STATUS_LIBRARY_BITS, own);
  EXPECT_EQ(word & ~(QEL_STATUS_LIBRARY_BITS | QEL_STATUS_NEW), service->SystemStatus());
  uint16_t words[16] = {};
  ASSERT_TRUE(link->ReadVhdlStatus(words, sizeof words));
  EXPECT_EQ(words[3], 0x103);
  EXPECT_EQ(words[14], 0x10E);

  // NEW: set by an exchange, cleared by reading it with clearNew or by a reply.
  EXPECT_TRUE(link->SystemStatus(true) & QEL_STATUS_NEW);
  EXPECT_FALSE(link->SystemStatus(false) & QEL_STATUS_NEW);
  Refresh();
  EXPECT_TRUE(link->SystemStatus(false) & QEL_STATUS_NEW);
  link->WriteRegister(136, 0);
  EXPECT_FALSE(link->SystemStatus(false) & QEL_STATUS_NEW);

  service->ClearStatusBits(QEL_STATUS_POWER);
  Refresh();
  EXPECT_FALSE(link->SystemStatus(false) & QEL_STATUS_POWER);
}

TEST_F(MonitorTest, FreshDeviceWordsAreNotFetchedTwice) {
  Connect();
  ASSERT_TRUE(WaitUntil([&] { return link->Monitor().Exchanges() >= 1; }));
  // Not fresh any more: one exchange for both fetches.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  const uint64_t before = link->Monitor().Exchanges();
  uint16_t words[16];
  for (uint16_t& w : words) w = 0xBEEF;
  ASSERT_TRUE(link->ReadVhdlStatus(words, 20));
  ASSERT_TRUE(link->ReadVhdlStatus(words, 20));
  EXPECT_LE(link->Monitor().Exchanges() - before, 1u);
  EXPECT_NE(words[9], 0xBEEF);
  EXPECT_EQ(words[10], 0xBEEF);
  ASSERT_TRUE(link->ReadVhdlStatus(words, 64));
  EXPECT_NE(words[15], 0xBEEF);
}

TEST_F(MonitorTest, ServiceErrorDropsTheLinkAndConnectsAgain) {
  Connect();
  service->SetStatusBits(QEL_STATUS_SVC_ERROR);
  const auto start = Clock::now();
  EXPECT_FALSE(link->Monitor().RequestUpdate());
  EXPECT_FALSE(link->SystemStatus(false) & QEL_STATUS_COMM_OK);
  EXPECT_TRUE(link->SystemStatus(false) & QEL_STATUS_DLL_ERROR);
  EXPECT_FALSE(link->IsServiceCommunicating());
  // A new START after the 1000 ms pause (and the service's drop of the old
  // link, which its watchdog makes within 2000 ms).
  ASSERT_TRUE(WaitUntil([&] { return service->Connects() >= 2; }, 30000)) << "the new START";
  EXPECT_GE(MsSince(start), 900);
  ASSERT_TRUE(WaitUntil([&] { return link->IsServiceCommunicating(); }, 30000)) << "the new link";
  EXPECT_FALSE(link->SystemStatus(false) & QEL_STATUS_DLL_ERROR);
  link->WriteRegister(136, 1);
}

// The link stands again within one cycle of the monitor once the service
// is back: the span from its return to the link observed, less the time the
// threads of the test, the library and the service waited for a processor
// meanwhile (what a loaded machine adds), is within the promise.
TEST_F(MonitorTest, ServiceGoneAndBackIsReconnectedWithinOneCycle) {
  Connect();
  service->Restart(0);
  SchedulingDelay delay;
  const auto back = Clock::now();
  ASSERT_TRUE(delay.Await([&] { return service->Connects() >= 2 && link->IsServiceCommunicating() &&
                                       (link->SystemStatus(false) & QEL_STATUS_SVC_CONN); },
                          30000))
      << "the link to the restarted service: " << service->Connects() << " connects";
  EXPECT_TRUE(KeptTo(MsSince(back), kReconnectionMs, delay)) << "the link to the restarted service";
  link->WriteRegister(136, 1);
}

// The status counts as current only over the link that stands: it stops as
// soon as the service's channel goes, without waiting for an exchange to
// fail, and a service that comes up in its place counts only once it has
// taken this client and answered a poll of the new link.
TEST_F(MonitorTest, StatusIsCurrentOnlyOverTheLinkThatStands) {
  Connect();
  Refresh();
  EXPECT_TRUE(link->Monitor().IsStatusCurrent());
  service.reset();
  ASSERT_TRUE(WaitUntil([&] { return !link->Monitor().IsStatusCurrent(); }));
  service = std::make_unique<FakeService>();
  ASSERT_TRUE(WaitUntil([&] { return link->Monitor().IsStatusCurrent(); }));
  // The word is the new service's, sent after it took this client.
  EXPECT_TRUE(link->IsServiceCommunicating());
  EXPECT_TRUE(link->SystemStatus(false) & QEL_STATUS_SVC_CONN);
}

TEST_F(MonitorTest, DisconnectJoinsThreadsAndTheNextStartConnectsAgain) {
  service.reset();
  service = NamedFakeService();
  const int baseline = OwnThreadCount();
  Connect();
  ASSERT_GT(OwnThreadCount(), baseline) << "the library's threads are not told from the fake's";
  link->DisconnectService();
  EXPECT_FALSE(QelConnectionMonitor::IsRunning());
  EXPECT_FALSE(link->IsServiceConnected());
  // The channels' threads are gone with the monitor's.
  EXPECT_TRUE(WaitUntil([&] { return OwnThreadCount() == baseline; }, 30000))
      << "threads other than the fake service's: " << OwnThreadCount() << ", before the link: " << baseline;
  link->InitializeMonitor();
  // No timing is claimed here: the new start waits for the service to drop
  // the old link and for the monitor's next attempt, which a loaded machine
  // under the sanitizers has stretched past 10 s.
  ASSERT_TRUE(WaitUntil([&] { return link->IsServiceCommunicating(); }, 30000));
  EXPECT_GE(service->Connects(), 2u);
  link->WriteRegister(136, 1);

  // The destruction stops the monitor with a wake-up and joins every thread
  // of the link: it returns, and none of the library's threads is left.
  // It runs on a thread that owns the link, so that one which never
  // returns fails the test instead of hanging it.
  auto destroyed = std::make_shared<std::atomic<bool>>(false);
  std::thread destroyer([owned = std::move(link), destroyed]() mutable {
    owned.reset();
    destroyed->store(true);
  });
  if (!WaitUntil([&] { return destroyed->load(); }, 30000)) {
    destroyer.detach();
    FAIL() << "the link's destruction has not returned after 30 s: a thread it joins waits for a signal";
  }
  destroyer.join();
  // A joined thread may still be listed for a moment while the kernel
  // ends it: the count is awaited.
  EXPECT_TRUE(WaitUntil([&] { return OwnThreadCount() == baseline; }, 30000))
      << "threads other than the fake service's after the destruction: " << OwnThreadCount()
      << ", before the link: " << baseline;
}

TEST_F(MonitorTest, ExchangeRequestedWhileStoppedReturnsAtOnce) {
  link = std::make_unique<QelDllServiceInterface>();
  EXPECT_FALSE(link->Monitor().RequestUpdate());
  uint16_t words[16];
  EXPECT_FALSE(link->ReadVhdlStatus(words, sizeof words));
  link->InitializeMonitor();
  link->DisconnectService();
  EXPECT_FALSE(link->Monitor().RequestUpdate());
}

// Without a service Init gives up once 5000 ms have passed, within one
// 100 ms poll, measured on the waiting thread's own clock: the monitor's own
// count of its waits, which no load of the machine lengthens. (The
// monitor's threads keep the real clock and meanwhile try to connect to
// nothing.)
TEST(MonitorInit, WithoutServiceGivesUpAfterFiveSecondsOfItsWait) {
  TestPortBase();
  TempRoot root;
  QelDllServiceInterface link;
  long long waited = 0;
  {
    WaitingThreadClock clock;
    link.InitializeMonitor();
    waited = static_cast<long long>(clock.ElapsedMs());
  }
  EXPECT_GE(waited, kInitWaitMs);
  EXPECT_LT(waited, kInitWaitMs + kInitPollMs);
  EXPECT_FALSE(link.IsServiceCommunicating());
  EXPECT_EQ(CountOccurrences(ReadFileText(root.LogFile()),
                             "Monitor::Init returns without verifying communication with service"),
            1u);
}

TEST(MonitorStatusText, TagsInBitOrder) {
  EXPECT_EQ(QelConnectionMonitor::SystemStatusDebugStr(QEL_STATUS_USB | QEL_STATUS_POWER | QEL_STATUS_COMM_OK),
            "   [U P COM ]");
  EXPECT_EQ(QelConnectionMonitor::SystemStatusDebugStr(0), "   []");
  EXPECT_EQ(QelConnectionMonitor::SystemStatusDebugStr(0x40 | QEL_STATUS_SVC_ERROR), "   [xS ]");
}

TEST(MonitorQueries, ServiceAndLibraryValidityGateTheBitQueries) {
  TestPortBase();
  QelDllServiceInterface link;
  QelConnectionMonitor& m = link.Monitor();
  struct Case {
    uint32_t word;
    bool usb, blocked, raw400, communicating;
  };
  const uint32_t valid = QEL_STATUS_SVC_VALID;
  const Case cases[] = {
      {valid | QEL_STATUS_USB | QEL_STATUS_BLOCKED, true, true, true, false},
      {valid | QEL_STATUS_USB | QEL_STATUS_SVC_ERROR, false, false, false, false},
      {QEL_STATUS_USB | QEL_STATUS_BLOCKED, false, false, true, false},
      {valid | QEL_STATUS_DLL_VALID, false, false, false, true},
      {valid | QEL_STATUS_DLL_VALID | QEL_STATUS_DLL_ERROR, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    m.UpdateStatusFromMessageReply(0, c.word);
    EXPECT_EQ(m.IsUsbConnected(), c.usb);
    EXPECT_EQ(m.GetSystemState(QEL_STATUS_USB), c.usb);
    EXPECT_EQ(m.IsBlocked(), c.blocked);
    EXPECT_EQ(m.GetSystemState(QEL_STATUS_BLOCKED), c.raw400);
    EXPECT_EQ(m.IsServiceCommunicating(), c.communicating);
  }
}
