// The main job end to end: QelService installed and running on the
// simulated device in its own process, and the example application, in
// another, opening the device through the client library, setting rate and
// block size, acquiring TD and FD frames for a few seconds and checking
// every TD frame against the simulator's ramp and every FD frame against a
// DFT of its TD frame (its exit status says whether all held).
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/simulated_service.h"
#include "tests/support/child_process.h"

namespace {

TEST(MainJob, ExampleAcquiresExactFramesFromTheSimulatedDevice) {
  SimulatedService service;
  service.Start();
  ASSERT_FALSE(HasFatalFailure());
  const InstalledRoot& root = service.Root();
  // Two seconds of acquisition at 25000 samples/s, block 128: about 390
  // frames of each kind.
  ChildProcess example(QEL_EXAMPLE_PROGRAM, {"2", "25000", "128"});
  const int status = example.Wait(120000);
  EXPECT_EQ(status, 0) << example.Output() << "\nservice log:\n" << root.Log();
  EXPECT_NE(example.Output().find("  OK"), std::string::npos) << example.Output();
  EXPECT_EQ(service.Stop(), 0);
}

}  // namespace
