// The main road of an application through the client library against the
// running service on the simulated device, one client per step (see
// library_client.c): rate and block size read back from the device's own
// registers; TD frames exact in block and in scan order with frame numbers
// continuous across calls; the frame count that the rate gives over two
// seconds, with the frames still buffered readable after the bare stop
// command; the overlap cap of a read; a close while acquisition runs; and
// acquisitions one after the other, none carrying frames of the last. The
// library's log holds no error line beyond those of a step's deliberate
// refusals.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "tests/e2e/library_fixture.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_until.h"

namespace {

class LibraryRoad : public testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() { sSystem = std::make_unique<LibrarySystem>(); }
  static void TearDownTestSuite() { sSystem.reset(); }
  static std::unique_ptr<LibrarySystem> sSystem;
};

std::unique_ptr<LibrarySystem> LibraryRoad::sSystem;

// The codes of the refusals that a step provokes on purpose: reads after
// the last frame of a stopped acquisition (not active), and calls after the
// close (not opened).
const std::map<std::string, std::set<std::string>> kRefusals = {
    {"rate", {"0x2320040A"}},
    {"close-running", {"0x23200309"}},
};

// The error lines of a library log that are not one of the step's refusals
// ("Error returned by API: ... (last QEL error = 0x...)"): how many, and
// the first few.
std::string UnexpectedErrors(const std::string& log, const std::string& step) {
  const auto refusals = kRefusals.find(step);
  std::istringstream lines(log);
  std::string shown;
  size_t count = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("*** ERROR") == std::string::npos) continue;
    bool refusal = false;
    if (refusals != kRefusals.end() && line.find("Error returned by API") != std::string::npos) {
      for (const std::string& code : refusals->second) refusal |= line.find("= " + code + ")") != std::string::npos;
    }
    if (refusal) continue;
    if (++count <= 5) shown += line + "\n";
  }
  return count == 0 ? "" : std::to_string(count) + " error lines:\n" + shown;
}

TEST_P(LibraryRoad, StepHolds) {
  // The service takes one client at a time: the last step's client has
  // gone from it before this one starts, or this one's first connect
  // fails, and its library logs that as an error.
  const auto count = [](const std::string& log, const char* line) { return CountOccurrences(log, line); };
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::string log = sSystem->ServiceLog();
        return count(log, " --- APPLICATION DISCONNECTED ---") >= count(log, " --- APPLICATION CONNECTED ---");
      },
      60000))
      << "the last client's departure from the service:\n" << sSystem->ServiceLog();
  const size_t logBefore = sSystem->LibraryLog().size();
  ChildProcess client = LibrarySystem::StartClient({"road", GetParam()});
  EXPECT_EQ(client.Wait(240000), 0) << Explain(client, *sSystem) << sSystem->Simulator("stats 0");
  // The client ran to its end.
  EXPECT_EQ(client.Count("done"), 1u) << Explain(client, *sSystem);
  // Log hygiene on the main road.
  EXPECT_EQ(UnexpectedErrors(sSystem->LibraryLog().substr(logBefore), GetParam()), "") << Explain(client, *sSystem);
}

INSTANTIATE_TEST_SUITE_P(Library, LibraryRoad,
                         testing::Values("settings", "block-order", "scan-order", "rate", "overlap", "close-running",
                                         "cycles"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
