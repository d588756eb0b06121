// The service lost under a connected application, and back: killed
// (SIGKILL) or stopped (SIGTERM) while the client acquires, idles (also
// right after a status exchange) or waits in a long request, restarted at
// once, after a pause, or just as the client's connect attempt failed. The client program checks its side
// (library_client.c, scenario "outage"): the call in flight returns, gated
// calls report the service unreachable, descriptors and threads stay flat
// while it retries, and after the restart the device opens again, frames
// are exact and TD logging starts again. This side checks that the client
// survived, that the new service saw one connection, made within the
// library's reconnection bound, and the new log file.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/e2e/library_fixture.h"
#include "tests/support/temp_root.h"

namespace {

constexpr const char* kConnected = " --- APPLICATION CONNECTED ---";
constexpr const char* kConnectFailed = "Request for service connect failed";
// The client connects to a restarted service within 6 s of its status
// channels being up (a second of pause between attempts, then the attempt
// with its waits) on a quiet machine. How soon is no claim of these tests,
// that it comes is: awaited for a minute, since a loaded machine has taken
// longer than 16 s (a client killed in a long request).
constexpr auto kReconnectLimit = std::chrono::seconds(60);

// Polls the service log, from `from` on, for the connection of a client;
// whether it came within the limit.
bool AwaitConnection(const LibrarySystem& system, size_t from) {
  const auto end = std::chrono::steady_clock::now() + kReconnectLimit;
  while (system.ServiceLog().find(kConnected, from) == std::string::npos) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

enum class Loss { Kill, Stop };
enum class Restart { AtOnce, After2s, After15s, After20s, AfterFailedConnect };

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
  ChildProcess client = LibrarySystem::StartClient({"outage", c.mode, system.GoFile()});
  ASSERT_TRUE(client.WaitForLine("ready", 120000)) << Explain(client, system);

  if (std::string(c.mode) == "request") {
    // The device answers nothing, so the service waits on it while the
    // client waits for the reply of its flash read.
    ASSERT_TRUE(system.HoldLongRequest(client)) << Explain(client, system);
  }
  if (std::string(c.mode) == "ping") {
    // Right after the client's status exchange: the service's status thread
    // has just answered a PING.
    ASSERT_TRUE(client.WaitForLine("pinged", 30000)) << Explain(client, system);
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
    case Restart::After15s:
      std::this_thread::sleep_for(std::chrono::seconds(15));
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
  EXPECT_TRUE(AwaitConnection(system, logBefore)) << Explain(client, system);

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
                    OutageCase{"KilledIdleRestartedAfter15s", "idle", Loss::Kill, Restart::After15s},
                    OutageCase{"KilledIdleRestartedAfter20s", "idle", Loss::Kill, Restart::After20s},
                    OutageCase{"KilledInLongRequest", "request", Loss::Kill, Restart::AtOnce},
                    OutageCase{"KilledRestartedAfterFailedConnect", "idle", Loss::Kill, Restart::AfterFailedConnect},
                    OutageCase{"KilledJustAfterPingRestartedAfterFailedConnect", "ping", Loss::Kill,
                               Restart::AfterFailedConnect},
                    OutageCase{"StoppedAcquiring", "acquiring", Loss::Stop, Restart::After2s},
                    OutageCase{"StoppedIdle", "idle", Loss::Stop, Restart::AtOnce}),
    [](const testing::TestParamInfo<OutageCase>& info) { return std::string(info.param.name); });

}  // namespace
