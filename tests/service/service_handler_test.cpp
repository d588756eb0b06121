/*
 * Drives QelServiceHandler by handing control codes straight to its static entry point, parsing
 * start arguments from a table, and starting and stopping it both directly and through the test
 * control manager. A control reaches the handler stored in s_service, and a code meant for the
 * worker lands in a one-place mailbox that MessageAvailable empties. With a suspended worker the
 * tests read that mailbox themselves; with a running one they watch the log, the status and the
 * reports caught by a hook. s_service is shared by the whole process, so tests that call
 * ControlHandlerEx or Begin directly store their handler there first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/log.h"
#include "platform/scm/scm.h"
#include "service/host/service_handler.h"
#include "tests/service/scm_fixture.h"
#include "tests/support/port_block.h"
#include "tests/support/temp_root.h"

namespace {

constexpr const char* kName = "QelService";

class ServiceHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogResetForTest();
    // A running worker opens the status channels: on this program's ports.
    TestPortBase();
  }
  void TearDown() override { LogResetForTest(); }
  // Reads the file anew on each call, so a test polling LogHas sees lines the worker has written
  // since the last look.
  std::string Log() const { return ReadFileText(mRoot.LogFile()); }
  bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }

  TempRoot mRoot;
};

// A handler whose worker is never resumed, reached through the process's
// handler pointer as the control manager reaches it.
class SuspendedHandlerTest : public ServiceHandlerTest {
 protected:
  void SetUp() override {
    ServiceHandlerTest::SetUp();
    QelServiceHandler::s_service.store(&mHandler);
  }
  // Calls the static entry point directly, so the answer is the handler's own, not the one the
  // control manager gives its caller.
  DWORD Control(DWORD control, DWORD eventType = 0) {
    return QelServiceHandler::ControlHandlerEx(control, eventType, nullptr, nullptr);
  }
  QelServiceHandler mHandler{kName};
};

TEST_F(SuspendedHandlerTest, ControlsBecomeMailboxCodes) {
  struct Case {
    DWORD control, eventType, answer;
    bool present;
    // What MessageAvailable leaves in the caller's variable: the code taken, or 256 when the
    // mailbox is empty.
    uint32_t code;
  } cases[] = {
      {136, 0, 0, true, 136},
      {137, 0, 0, true, 137},
      {144, 0, 0, true, 144},
      {145, 0, 0, true, 145},
      {146, 0, 0, true, 146},
      {147, 0, 0, true, 147},
      {148, 0, 0, true, 148},
      {SERVICE_CONTROL_POWEREVENT, PBT_APMSUSPEND, 0, true, 385},
      {SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMESUSPEND, 0, true, 384},
      // Other power events are answered and change nothing.
      {SERVICE_CONTROL_POWEREVENT, 18, 0, false, 256},
      {SERVICE_CONTROL_POWEREVENT, 10, 0, false, 256},
      {130, 0, ERROR_CALL_NOT_IMPLEMENTED, false, 256},
      {135, 0, ERROR_CALL_NOT_IMPLEMENTED, false, 256},
      {149, 0, ERROR_CALL_NOT_IMPLEMENTED, false, 256},
      {SERVICE_CONTROL_PAUSE, 0, ERROR_CALL_NOT_IMPLEMENTED, false, 256},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Control(c.control, c.eventType), c.answer) << c.control << "/" << c.eventType;
    uint32_t code = 0;
    // Taking the code here also empties the mailbox, so a row that expects 256 cannot pick up the
    // code of an earlier row.
    EXPECT_EQ(mHandler.MessageAvailable(&code), c.present) << c.control << "/" << c.eventType;
    EXPECT_EQ(code, c.code) << c.control << "/" << c.eventType;
  }
  EXPECT_TRUE(LogHas("*** ERROR: Unknown control message sent to service: code= 130 (0x00000082)\n"));
  EXPECT_TRUE(LogHas("*** ERROR: Unknown control message sent to service: code= 2 (0x00000002)\n"));
  // Controls alone do not move the state: the handler was not started, so it still reports its
  // initial one.
  EXPECT_EQ(mHandler.GetStatus(), SERVICE_START_PENDING);
}

TEST_F(SuspendedHandlerTest, ALaterCodeReplacesOneNotYetTaken) {
  EXPECT_EQ(Control(QEL_CONTROL_POWER_OFF), 0u);
  EXPECT_EQ(Control(QEL_CONTROL_FLASH_REFERENCE), 0u);
  uint32_t code = 0;
  EXPECT_TRUE(mHandler.MessageAvailable(&code));
  EXPECT_EQ(code, QEL_CONTROL_FLASH_REFERENCE);
  EXPECT_FALSE(mHandler.MessageAvailable(&code));
  EXPECT_EQ(code, QelServiceHandler::kMailboxEmpty);
}

TEST_F(SuspendedHandlerTest, EachCodePutWhileTheWorkerPollsIsTakenExactlyOnce) {
  // The taker polls without pause, as the worker does; a code is put only
  // once the one before it was taken, so none is ever replaced. A take whose
  // look and emptying are two steps loses a code put between them (its
  // putter then waits in vain) or hands one out twice.
  const uint32_t codes[] = {136, 137, 144, 145, 146, 147, 148};
  constexpr int kPuts = 2000;
  std::vector<uint32_t> taken;
  // Room for one entry more than is put, so a code handed out twice still fits without a
  // reallocation.
  taken.reserve(kPuts + 1);
  std::atomic<int> takenCount{0};
  std::atomic<bool> stop{false};
  // Holds both threads until each is ready, so the first put already meets a polling taker.
  std::latch start(2);
  std::thread taker([&] {
    start.arrive_and_wait();
    while (!stop.load()) {
      uint32_t code = 0;
      if (mHandler.MessageAvailable(&code)) {
        taken.push_back(code);
        // Counted after the push: once the count passes put, the code with that index is in the
        // vector.
        takenCount.fetch_add(1);
      }
    }
  });
  start.arrive_and_wait();
  int put = 0;
  for (; put < kPuts; ++put) {
    Control(codes[put % 7]);
    // Each code has its own 10 s limit. For put = 0 the wait ends when the count reaches 1.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (takenCount.load() <= put && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    // Leaves put at the index of the lost code, which the message below then names.
    if (takenCount.load() <= put) break;
  }
  stop.store(true);
  // The vector has no lock, so it may be read only once the taker has ended.
  taker.join();
  EXPECT_EQ(put, kPuts) << "code " << put << " was put and never taken";
  ASSERT_EQ(taken.size(), static_cast<size_t>(put)) << "a code was taken twice";
  // The codes repeat in a cycle of seven: entry 9 must be codes[2], which is 144. The size check
  // above keeps the index in range.
  for (int i = 0; i < put; ++i) ASSERT_EQ(taken[static_cast<size_t>(i)], codes[i % 7]) << i;
  EXPECT_FALSE(mHandler.MessageAvailable(nullptr));
}

TEST_F(ServiceHandlerTest, StartArgumentsSetPowerAndFlashExactly) {
  // Words match by exact spelling: "off" and "OFF" cut the power but "Off" leaves it on. Flash is
  // 200 unless "ref" or "reference" makes it 100, and a last "power" with no value changes
  // nothing.
  struct Case {
    std::vector<std::string> args;
    bool power;
    uint32_t flash;
  } cases[] = {
      {{kName}, true, 200},
      {{kName, "power"}, true, 200},
      {{kName, "power", "off"}, false, 200},
      {{kName, "power", "OFF"}, false, 200},
      {{kName, "power", "0"}, false, 200},
      {{kName, "power", "on"}, true, 200},
      {{kName, "power", "Off"}, true, 200},
      {{kName, "Power", "off"}, true, 200},
      {{kName, "flash"}, true, 200},
      {{kName, "flash", "ref"}, true, 100},
      {{kName, "flash", "reference"}, true, 100},
      {{kName, "flash", "Ref"}, true, 200},
      {{kName, "flash", "default"}, true, 200},
      {{kName, "FLASH", "ref"}, true, 200},
      {{kName, "flash", "ref", "power"}, true, 100},
  };
  for (const auto& c : cases) {
    // A new handler for each row, so no setting carries over from the row before.
    QelServiceHandler handler(kName);
    std::vector<char*> argv;
    std::vector<std::string> copy = c.args;
    // By reference, so the pointers aim into copy itself, which must stay unchanged until
    // ParseArgs returns.
    for (auto& a : copy) argv.push_back(a.data());
    handler.ParseArgs(static_cast<DWORD>(argv.size()), argv.data());
    const std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(handler.PowerAtStartup(), c.power) << what;
    EXPECT_EQ(handler.FlashStartupId(), c.flash) << what;
  }
}

struct StatusHistory {
  std::vector<SERVICE_STATUS> reports;
  // Static, so that it can serve as a plain callback; the history to append to comes back through
  // the context pointer.
  static void Record(const SERVICE_STATUS& status, void* context) {
    static_cast<StatusHistory*>(context)->reports.push_back(status);
  }
};

TEST_F(ServiceHandlerTest, UnderTheDispatcherReportsStatesWithCheckPointsAndFeedsTheWorker) {
  RegisterTestService(kName);
  ScopedEnv service("QEL_SCM_SERVICE", kName);
  // The newline separates two arguments, so the service starts as if given "power" and "off";
  // PowerAtStartup below proves they arrived.
  ScopedEnv args("QEL_SCM_ARGS", "power\noff");
  StatusHistory history;
  QelScmSetStatusHook(&StatusHistory::Record, &history);
  {
    QelServiceHandler handler(kName);
    // Connect gets a thread of its own because a dispatcher call returns only once the service has
    // stopped, while this thread must send the controls.
    DispatcherThread dispatcher([&] { return QelServiceHandler::Connect(&handler); });
    ASSERT_TRUE(WaitForState(kName, SERVICE_RUNNING));
    EXPECT_FALSE(handler.PowerAtStartup());
    EXPECT_EQ(SendControl(kName, SERVICE_CONTROL_INTERROGATE), 0u);
    // The running worker takes the code from the mailbox.
    EXPECT_EQ(SendControl(kName, QEL_CONTROL_POWER_ON), 0u);
    EXPECT_TRUE(WaitUntil([&] { return LogHas("Service control code taken: code= 136 (0x00000088)"); }));
    // The sender gets the manager's error, yet the code did reach the handler, as the log line
    // checked at the end shows.
    EXPECT_EQ(SendControl(kName, 130), ERROR_INVALID_SERVICE_CONTROL);
    SERVICE_STATUS status{};
    EXPECT_EQ(SendControl(kName, SERVICE_CONTROL_STOP, &status), 0u);
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
    EXPECT_TRUE(dispatcher.Join());
  }
  // Unhooked after the dispatcher has ended and before the history is read.
  QelScmSetStatusHook(nullptr, nullptr);

  // Pending states carry a check point that counts on from one to the next, 1 at the start and 2
  // at the stop; settled states report 0.
  struct Expected {
    DWORD state, checkPoint;
  } expected[] = {{SERVICE_START_PENDING, 1}, {SERVICE_RUNNING, 0}, {SERVICE_RUNNING, 0}, {SERVICE_STOP_PENDING, 2},
                  {SERVICE_STOPPED, 0}};
  // Must hold before the loop, which indexes the reports by the expected list.
  ASSERT_EQ(history.reports.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const SERVICE_STATUS& r = history.reports[i];
    EXPECT_EQ(r.dwCurrentState, expected[i].state) << i;
    EXPECT_EQ(r.dwCheckPoint, expected[i].checkPoint) << i;
    EXPECT_EQ(r.dwServiceType, SERVICE_WIN32_OWN_PROCESS) << i;
    // 0x45 is 0x01 + 0x04 + 0x40: stop, shutdown and power events are accepted.
    EXPECT_EQ(r.dwControlsAccepted, 0x45u) << i;
    EXPECT_EQ(r.dwWin32ExitCode, 0u) << i;
    EXPECT_EQ(r.dwWaitHint, 0u) << i;
  }
  const std::string log = Log();
  EXPECT_NE(log.find("Service started.\n"), std::string::npos);
  EXPECT_NE(log.find("Unknown control message sent to service: code= 130 (0x00000082)"), std::string::npos);
  EXPECT_NE(log.find("Service stopped.\n"), std::string::npos);
}

TEST_F(ServiceHandlerTest, AStopRightAfterTheStartEndsTheWorker) {
  // The stop comes before the worker's first look at "running"; the worker
  // must still end, or the stop waits for ever.
  for (int i = 0; i < 10; ++i) {
    // Each round needs a new handler, since a stopped one cannot be started again.
    QelServiceHandler handler(kName);
    WithinDeadline("Start then Stop", [&] {
      handler.Start();
      handler.Stop();
    });
    EXPECT_EQ(handler.GetStatus(), SERVICE_STOPPED);
  }
  EXPECT_NE(Log().find("Service stopped.\n"), std::string::npos);
}

TEST_F(ServiceHandlerTest, AStopBeforeAnyStartDoesNotWaitForANeverResumedWorker) {
  QelServiceHandler handler(kName);
  WithinDeadline("Stop", [&] { handler.Stop(); });
  EXPECT_EQ(handler.GetStatus(), SERVICE_STOPPED);
  // The worker is gone for good: a start cannot resume it and reports the
  // service stopped.
  handler.Start();
  EXPECT_EQ(handler.GetStatus(), SERVICE_STOPPED);
  EXPECT_NE(Log().find("*** ERROR: Service Start error: "), std::string::npos) << Log();
  EXPECT_EQ(Log().find("Service started."), std::string::npos);
}

TEST_F(ServiceHandlerTest, AShutdownReportsStoppedAtOnceAndTheWorkerEndsBeforeTheHandlerGoes) {
  WithinDeadline("Shutdown", [&] {
    auto handler = std::make_unique<QelServiceHandler>(kName);
    QelServiceHandler::s_service.store(handler.get());
    handler->Start();
    EXPECT_EQ(QelServiceHandler::ControlHandlerEx(SERVICE_CONTROL_SHUTDOWN, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(handler->GetStatus(), SERVICE_STOPPED);
    // The worker may still be running: destroying the handler waits for it.
    handler.reset();
    // Destroying the handler also clears the process-wide pointer, so it does not dangle.
    EXPECT_EQ(QelServiceHandler::s_service.load(), nullptr);
  });
}

TEST_F(ServiceHandlerTest, BeginWithoutADispatcherLeavesTheServiceUnstarted) {
  QelServiceHandler handler(kName);
  QelServiceHandler::s_service.store(&handler);
  char name[] = "QelService";
  char* argv[] = {name};
  QelServiceHandler::Begin(1, argv);
  // Read straight after Begin, before another call can replace the thread's last error.
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_IN_EXE);
  EXPECT_EQ(handler.GetStatus(), SERVICE_START_PENDING);
  EXPECT_EQ(Log().find("Service started."), std::string::npos);
}

}  // namespace
