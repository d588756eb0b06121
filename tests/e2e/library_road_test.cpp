// The main road of an application through the client library against the
// running service on the simulated device, one client per step (see
// library_client.c): rate and block size read back from the device's own
// registers; TD frames exact in block and in scan order with frame numbers
// continuous across calls; the frame count that the rate gives over two
// seconds, with the frames still buffered readable after the bare stop
// command; the overlap cap of a read; a close while acquisition runs; and
// acquisitions one after the other, none carrying frames of the last.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/e2e/library_fixture.h"

namespace {

class LibraryRoad : public testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() { sSystem = std::make_unique<LibrarySystem>(); }
  static void TearDownTestSuite() { sSystem.reset(); }
  static std::unique_ptr<LibrarySystem> sSystem;
};

std::unique_ptr<LibrarySystem> LibraryRoad::sSystem;

TEST_P(LibraryRoad, StepHolds) {
  ChildProcess client = LibrarySystem::StartClient({"road", GetParam()});
  EXPECT_EQ(client.Wait(240000), 0) << Explain(client, *sSystem) << sSystem->Simulator("stats 0");
  // The client ran to its end.
  EXPECT_EQ(client.Count("done"), 1u) << Explain(client, *sSystem);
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
