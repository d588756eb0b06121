// The service lost under a connected application, and back: killed
// (SIGKILL) or stopped (SIGTERM) while the client acquires, idles or waits
// in a long request, restarted at once, after a pause, or just as the
// client's connect attempt failed. The client program checks its side
// (library_client.c, scenario "outage"): the call in flight returns, gated
// calls report the service unreachable, descriptors and threads stay flat
// while it retries, and after the restart the device opens again, frames
// are exact and TD logging starts again. This side checks that the client
// survived, that the new service saw one connection, and the new log file.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/e2e/library_fixture.h"
#include "tests/support/temp_root.h"

namespace {

constexpr const char* kConnected = " --- APPLICATION CONNECTED ---";
constexpr const char* kConnectFailed = "Request for service connect failed";

enum class Loss { Kill, Stop };
enum class Restart { AtOnce, After2s, After20s, AfterFailedConnect };

struct OutageCase {
  const char* name;
  const char* mode;  // what the client does when the service goes
  Loss loss;
  Restart restart;
};

class LibraryOutage : public testing::TestWithParam<OutageCase> {};

TEST_P(LibraryOutage, ClientSurvivesAndResumesOnTheRestartedService) {
  const OutageCase& c = GetParam();
  LibrarySystem system;
  ChildProcess client = LibrarySystem::StartClient({"outage", c.mode, system.RootPath() + "/go"});
  ASSERT_TRUE(client.WaitForLine("ready", 120000)) << Explain(client, system);

  if (std::string(c.mode) == "request") {
    // The device answers nothing, so the service waits on it while the
    // client waits for the reply of its flash read.
    ASSERT_EQ(system.Simulator("mute 0 on"), "ok");
    std::ofstream(system.RootPath() + "/go") << "go\n";
    ASSERT_TRUE(client.WaitForLine("requesting", 30000)) << Explain(client, system);
    // The request is written right after the line: give it time to reach the service.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  if (c.loss == Loss::Kill) {
    system.KillService();
  } else {
    EXPECT_EQ(system.StopService(), 0);
  }

  switch (c.restart) {
    case Restart::AtOnce:
      break;
    case Restart::After2s:
      std::this_thread::sleep_for(std::chrono::seconds(2));
      break;
    case Restart::After20s:
      // At least 20 of the client's connect attempts, one a second.
      ASSERT_TRUE(client.WaitForLine("down", 60000)) << Explain(client, system);
      std::this_thread::sleep_for(std::chrono::seconds(20));
      break;
    case Restart::AfterFailedConnect: {
      ASSERT_TRUE(client.WaitForLine("down", 60000)) << Explain(client, system);
      const size_t before = CountOccurrences(system.LibraryLog(), kConnectFailed);
      ASSERT_TRUE(WaitUntil([&] { return CountOccurrences(system.LibraryLog(), kConnectFailed) > before; }))
          << Explain(client, system);
      break;
    }
  }
  const size_t logBefore = system.ServiceLog().size();
  system.StartService();

  EXPECT_EQ(client.Wait(240000), 0) << Explain(client, system);
  EXPECT_EQ(client.Count("recovered"), 1u) << Explain(client, system);
  // One connection of the client to the new service, not a second from a
  // half-made first attempt.
  EXPECT_EQ(CountOccurrences(system.ServiceLog().substr(logBefore), kConnected), 1u) << system.ServiceLog();
  EXPECT_GE(system.FilesNamed("relogged"), 1u) << "no TD log of the resumed acquisition";
}

INSTANTIATE_TEST_SUITE_P(
    Library, LibraryOutage,
    testing::Values(OutageCase{"KilledAcquiringRestartedAtOnce", "acquiring", Loss::Kill, Restart::AtOnce},
                    OutageCase{"KilledIdleRestartedAfter2s", "idle", Loss::Kill, Restart::After2s},
                    OutageCase{"KilledIdleRestartedAfter20s", "idle", Loss::Kill, Restart::After20s},
                    OutageCase{"KilledInLongRequest", "request", Loss::Kill, Restart::AtOnce},
                    OutageCase{"KilledRestartedAfterFailedConnect", "idle", Loss::Kill, Restart::AfterFailedConnect},
                    OutageCase{"StoppedAcquiring", "acquiring", Loss::Stop, Restart::After2s},
                    OutageCase{"StoppedIdle", "idle", Loss::Stop, Restart::AtOnce}),
    [](const testing::TestParamInfo<OutageCase>& info) { return std::string(info.param.name); });

}  // namespace
