// The fake service as a process, the client in this process: the service's
// watchdog and its one-client rule.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "common/runtime/log.h"
#include "common/runtime/status_bits.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_client.h"
#include "tests/support/port_block.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_until.h"

namespace {

using Clock = ChildProcess::Clock;

class ServiceProcess : public ::testing::Test {
 protected:
  // What the service printed, for failure messages.
  std::string Printed() const {
    std::string text = "service printed:";
    for (const auto& line : mService->Lines()) text += " " + line;
    return text;
  }

  void SetUp() override {
    LogResetForTest();
    TestPortBase();
    mService = std::make_unique<ChildProcess>(QEL_FAKE_SERVICE_PATH, std::vector<std::string>{});
    ASSERT_TRUE(mService->WaitForLine("status-open"));
  }
  void TearDown() override { EXPECT_EQ(mService->Terminate(), 0); }

  TempRoot mRoot;
  std::unique_ptr<ChildProcess> mService;
};

TEST_F(ServiceProcess, SilentClientIsDroppedAndTheNextOneIsServed) {
  struct Case {
    const char* name;
    bool polls;   // the client polls once before falling silent
    int64_t dropMs;  // earliest drop after the last status word
  };
  const Case cases[] = {
      {"silent after a poll", true, 2000},
      {"never polled after START", false, 5000},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClient client;
    const auto start = Clock::now();
    ASSERT_TRUE(client.Connect()) << Printed();
    auto last = start;
    if (c.polls) {
      last = Clock::now();
      client.Ping();
      EXPECT_TRUE(client.SystemStatus() & QEL_STATUS_SVC_CONN);
    }
    Clock::time_point dropped;
    ASSERT_TRUE(mService->WaitForLine("disconnected", 30000, seen, &dropped)) << Printed();
    const auto silentMs = std::chrono::duration_cast<std::chrono::milliseconds>(dropped - last).count();
    EXPECT_GE(silentMs, c.dropMs - 50) << Printed();
    // Its channels went with it, and the status channels came back.
    EXPECT_TRUE(WaitUntil([&] { return !client.Channels().Channel(QEL_CHANNEL_MSG_REPLY).IsConnected(); }));
    seen = mService->Lines().size() - 1;
    ASSERT_TRUE(mService->WaitForLine("status-open", 15000, seen)) << Printed();
    seen = mService->Lines().size();
  }

  // A client after the dropped ones is taken and served.
  FakeClient client;
  ASSERT_TRUE(client.Connect());
  client.Ping();
  EXPECT_TRUE(client.SystemStatus() & QEL_STATUS_SVC_CONN);
  EXPECT_EQ(client.Request(QelMsg::OPEN, 0, 0).seq, 1u);
  ASSERT_TRUE(mService->WaitForLine("connected", 15000, seen));
}

TEST_F(ServiceProcess, SecondClientCannotTakeTheLinkOver) {
  FakeClient first;
  ASSERT_TRUE(first.Connect());
  first.StartKeepAlive();
  ASSERT_TRUE(mService->WaitForLine("connected"));

  // The first client's listeners hold the library's ports.
  ChildProcess second(QEL_FAKE_CLIENT_PATH, {"connect"});
  ASSERT_EQ(second.Wait(60000), 0);
  ASSERT_EQ(second.Lines().size(), 1u);
  EXPECT_EQ(second.Lines()[0].rfind("connect-failed 0x232", 0), 0u) << second.Lines()[0];

  // The first client goes on as before, past a watchdog period.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  first.Ping();
  EXPECT_TRUE(first.SystemStatus() & QEL_STATUS_SVC_CONN);
  EXPECT_EQ(first.RequestString(QelMsg::FTDI_SN), "FAKE0001");
  EXPECT_EQ(mService->Count("connected"), 1u) << Printed();
  EXPECT_EQ(mService->Count("disconnected"), 0u) << Printed();
  first.StopKeepAlive();
  first.Disconnect();
  EXPECT_TRUE(mService->WaitForLine("disconnected"));
}

}  // namespace
