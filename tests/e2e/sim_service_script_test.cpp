// scripts/sim-service as a person runs it on the build tree: start, stop and
// start again on the same root; a start that fails says why, in words.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/channel/channel_ids.h"
#include "platform/sockets/peer_owner.h"
#include "tests/service/scm_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/port_block.h"
#include "tests/support/temp_root.h"

namespace {

struct ScriptRun {
  int status;
  std::string output;  // standard output and error together
};

ScriptRun Script(std::vector<std::string> args) {
  args.insert(args.begin(), {"-c", "exec \"$0\" \"$@\" 2>&1", QEL_SIM_SERVICE_SCRIPT});
  ChildProcess script("/bin/sh", args);
  const int status = script.Wait(120000);
  return {status, script.Output()};
}

class SimServiceScript : public ::testing::Test {
 protected:
  void SetUp() override {
    TestPortBase();
    // The simulated device with its webcam: the service's camera is the
    // simulated one, not the machine's video devices.
    const std::string config = mTemp.Path() + "/sim.conf";
    std::ofstream(config) << "[device.1]\ncamera = on\n";
    mSimConfig.emplace("QEL_SIM_CONFIG", config);
  }
  // A stop in the middle of the device's configuration load waits for the
  // load, which takes seconds on a busy machine: the test stops a service
  // that has loaded.
  bool AwaitLoaded() const {
    return WaitUntil([&] { return ServiceLog().find("QEL configuration loaded") != std::string::npos; });
  }
  // A root of its own for the script, below the test's temporary folder.
  std::string Root() const { return mTemp.Path() + "/root"; }
  // The service's log in that root.
  std::string ServiceLog() const {
    return ReadFileText(Root() + "/drives/C/Program Files/Orvane/QelAccess/Logfiles/qelsvc.log");
  }
  // What the service printed and logged, for a failure's message.
  std::string Explain() const {
    return "service output:\n" + ReadFileText(Root() + "/service.out") + "\nservice log:\n" + ServiceLog();
  }

  TempRoot mTemp;
  std::optional<ScopedEnv> mSimConfig;
};

TEST_F(SimServiceScript, StartsAgainOnARootItUsedAndStopped) {
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const ScriptRun start = Script({"start", QEL_BUILD_TREE, Root()});
    ASSERT_EQ(start.status, 0) << start.output << Explain();
    EXPECT_GT(std::stol(start.output), 0) << start.output;  // the process id
    EXPECT_TRUE(AwaitLoaded()) << Explain();
    const ScriptRun stop = Script({"stop", Root()});
    EXPECT_EQ(stop.status, 0) << stop.output << Explain();
  }
  EXPECT_EQ(CountOccurrences(ServiceLog(), "Service started."), 2u) << ServiceLog();
}

TEST_F(SimServiceScript, AStartThatFailsSaysWhyInWords) {
  const ScriptRun first = Script({"start", QEL_BUILD_TREE, Root()});
  ASSERT_EQ(first.status, 0) << first.output << Explain();
  EXPECT_TRUE(AwaitLoaded()) << Explain();
  ASSERT_EQ(Script({"stop", Root()}).status, 0) << Explain();
  // The service manager's run folder is taken by a file.
  const std::string run = Root() + "/scm/run";
  std::filesystem::remove_all(run);
  std::FILE* file = std::fopen(run.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);

  const ScriptRun start = Script({"start", QEL_BUILD_TREE, Root()});
  EXPECT_NE(start.status, 0);
  const std::string because = "Error launching service: Not a directory (system error 20)";
  EXPECT_NE(start.output.find(because), std::string::npos) << start.output;
  const std::string log = ServiceLog();
  EXPECT_NE(log.find(because), std::string::npos) << log;
  EXPECT_NE(log.find("Service control: unable to make the run folder " + run + ": Not a directory"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("Unknown system error"), std::string::npos) << log;
}

// A second service on the ports of one that runs does not start: the
// script exits non-zero with the service's reason, which names the port the
// first one holds and its user.
TEST_F(SimServiceScript, AStartOnThePortsOfARunningServiceFailsNamingThePort) {
  const ScriptRun first = Script({"start", QEL_BUILD_TREE, Root()});
  ASSERT_EQ(first.status, 0) << first.output << Explain();
  const ScriptRun second = Script({"start", QEL_BUILD_TREE, mTemp.Path() + "/second"});
  EXPECT_TRUE(AwaitLoaded()) << Explain();
  EXPECT_EQ(Script({"stop", Root()}).status, 0) << Explain();

  EXPECT_NE(second.status, 0) << second.output;
  // Without a client the running service holds its status port alone.
  const std::string held = QelHeldPortText(QelChannelPort(QEL_CHANNEL_ST_REPLY), ::geteuid());
  EXPECT_NE(second.output.find("Error launching service: Address already in use: " + held + " (system error 10048)"),
            std::string::npos)
      << second.output;
}

}  // namespace
