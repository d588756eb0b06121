// The link with the service as another process: a service that is not
// there, one that is killed and started again, an application process that
// exits while connected, and the library's own log of a client process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "api/link/dll_service_interface.h"
#include "common/channel/service_message.h"
#include "common/runtime/status_bits.h"
#include "tests/api/link_promises.h"
#include "tests/api/scheduling_delay.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_service.h"
#include "tests/support/port_block.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::unique_ptr<ChildProcess> StartService() {
  auto service = std::make_unique<ChildProcess>(QEL_FAKE_SERVICE_PATH, std::vector<std::string>{});
  EXPECT_TRUE(service->WaitForLine("status-open"));
  return service;
}

}  // namespace

TEST(LinkProcess, WithoutServiceInitGivesUpAfterFiveSecondsAndRetriesUntilItComes) {
  TestPortBase();
  TempRoot root;
  QelDllServiceInterface link;
  const auto start = Clock::now();
  link.InitializeMonitor();
  const long long waited = MsSince(start);
  EXPECT_GE(waited, 4900);
  EXPECT_EQ(CountOccurrences(ReadFileText(root.LogFile()),
                             "Monitor::Init returns without verifying communication with service"),
            1u);
  EXPECT_FALSE(link.IsServiceCommunicating());
  // Each failed attempt marks the library's error bit until the next one.
  EXPECT_TRUE(WaitUntil([&] { return (link.SystemStatus(false) & QEL_STATUS_DLL_ERROR) != 0; }, 5000));

  // Each attempt announces the client once: a failed START every 3 to 4 s.
  const std::string failed = "Request for service connect failed";
  const auto span = Clock::now();
  const size_t before = CountOccurrences(ReadFileText(root.LogFile()), failed);
  EXPECT_TRUE(WaitUntil([&] { return CountOccurrences(ReadFileText(root.LogFile()), failed) > before; }, 30000))
      << "a new attempt";
  // Never more than one attempt per 3 s (a loaded machine makes fewer).
  std::this_thread::sleep_for(std::chrono::milliseconds(7000) - (Clock::now() - span));
  const size_t attempts = CountOccurrences(ReadFileText(root.LogFile()), failed) - before;
  EXPECT_LE(static_cast<long long>(attempts), MsSince(span) / 3000 + 1);

  // Within one cycle of the monitor once the service is up, less the time
  // the threads of both processes waited for a processor meanwhile (what a
  // loaded machine adds).
  auto service = StartService();
  SchedulingDelay delay;
  const auto up = Clock::now();
  ASSERT_TRUE(delay.Await([&] { return link.IsServiceCommunicating(); }, 30000)) << "the link to the service";
  EXPECT_TRUE(KeptTo(MsSince(up), kReconnectionMs, delay)) << "the link to the service";
  ASSERT_TRUE(link.WaitClientConnect());
  link.WriteRegister(136, 1);
}

TEST(LinkProcess, ServiceKilledAndStartedAgainIsReconnectedWithinOneCycle) {
  TestPortBase();
  auto service = StartService();
  QelDllServiceInterface link;
  link.InitializeMonitor();
  ASSERT_TRUE(link.IsServiceCommunicating());
  ASSERT_TRUE(link.WaitClientConnect());
  link.WriteRegister(136, 1);

  service->Kill();
  service.reset();
  ASSERT_TRUE(WaitUntil([&] { return !link.IsServiceCommunicating(); }, 10000));
  service = StartService();
  SchedulingDelay delay;
  const auto up = Clock::now();
  ASSERT_TRUE(delay.Await([&] { return link.IsServiceCommunicating() && link.IsServiceConnected(); }, 30000))
      << "the link to the restarted service";
  EXPECT_TRUE(KeptTo(MsSince(up), kReconnectionMs, delay)) << "the link to the restarted service";
  ASSERT_TRUE(link.WaitClientConnect());
  link.WriteRegister(136, 2);
}

TEST(LinkProcess, ApplicationExitingWhileConnectedEndsAtOnce) {
  TestPortBase();
  FakeService service;
  ChildProcess child(QEL_LINK_CHILD_PATH, {});
  ASSERT_TRUE(child.WaitForLine("connected", 15000));
  const auto start = Clock::now();
  EXPECT_EQ(child.Wait(10000), 0);
  EXPECT_LT(MsSince(start), 2000);
}

// The library's own log, as a client of the service writes it at the Trace
// level: the request and reply lines with the message name, its code and
// signed decimal numbers; the failed write's "Last Message" line; the status
// channel failures that carry no error code, with the socket layer's last
// error (ECONNRESET: 10054), which is also what they throw.
TEST(LinkProcess, TheLibraryLogNamesRequestsRepliesAndFailures) {
  TestPortBase();
  TempRoot root;
  ASSERT_EQ(setenv("QEL_ROOT", root.Path().c_str(), 1), 0);
  FakeService service;
  ChildProcess child(QEL_LINK_CHILD_PATH, {"trace"});
  ASSERT_TRUE(child.WaitForLine("done", 30000));
  EXPECT_EQ(child.Wait(10000), 0);
  EXPECT_EQ(child.Count("write 0x2746"), 1u);
  EXPECT_EQ(child.Count("read 0x2746"), 1u);

  const std::string log = ReadFileText(root.Map("C:\\Program Files\\Orvane\\QelAccess\\Logfiles\\qelapi.log"));
  TQelServiceMessage regWrite{};
  regWrite.message = QelMsg::REG_WRITE;
  regWrite.param1 = 136;
  const std::string name = MessageString(regWrite);
  const std::string lines[] = {
      ": Last Message: FLASH_READ (0x115), param1=-4096, param2=1, seq=1\n",
      ": DLL: Message written: " + name + " (0x119), param1=136, param2=1, seq=2\n",
      ": Response received. message=" + name + " (0x119), result=0, seq=2\n",
      ": *** ERROR: WriteStatusRequest: Unknown exception at Write. Last socket err,  =  10054 (0x00002746)\n",
      ": *** ERROR: ProcessStatusReply: Unknown exception at Read. Last socket err,  =  10054 (0x00002746)\n",
  };
  for (const std::string& line : lines) EXPECT_EQ(CountOccurrences(log, line), 1u) << line << log;
}
