// The main job end to end: QelService installed and running on the
// simulated device in its own process, and the example application, in
// another, opening the device through the client library, setting rate and
// block size, acquiring TD and FD frames for a few seconds and checking
// every TD frame against the simulator's ramp and every FD frame against a
// DFT of its TD frame (its exit status says whether all held). The example
// waits for a service that is still coming, and stops at once on a failure
// that waiting will not mend.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/simulated_service.h"
#include "tests/support/child_process.h"
#include "tests/support/wait_until.h"

namespace {

constexpr const char* kLibraryLog = "C:\\Program Files\\Orvane\\QelAccess\\Logfiles\\qelapi.log";

// The example with its standard error in its output.
ChildProcess Example(std::vector<std::string> args) {
  args.insert(args.begin(), {"-c", "exec \"$0\" \"$@\" 2>&1", QEL_EXAMPLE_PROGRAM});
  return ChildProcess("/bin/sh", std::move(args));
}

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

// Started before the service, the example waits for it: its first open
// finds nothing at the service's status port, and a later one the device.
TEST(MainJob, ExampleWaitsForAServiceThatComesLate) {
  SimulatedService service;  // its root and ports, the service not yet started
  const InstalledRoot& root = service.Root();
  ChildProcess example = Example({"1", "25000", "128"});
  const std::string nobody = "Unable to connect to QelService: nothing listens on port ";
  ASSERT_TRUE(WaitUntil([&] { return ReadFileText(root.Root().Map(kLibraryLog)).find(nobody) != std::string::npos; },
                        60000))
      << example.Output() << ReadFileText(root.Root().Map(kLibraryLog));
  service.Start();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(example.Wait(120000), 0) << example.Output() << "\nservice log:\n" << root.Log();
  EXPECT_NE(example.Output().find("  OK"), std::string::npos) << example.Output();
  EXPECT_EQ(service.Stop(), 0);
}

// A QEL_PORT_BASE that is no port base is final: the example opens once,
// stops and prints the library's text.
TEST(MainJob, ExampleStopsAtOnceOnAPortBaseThatIsNone) {
  InstalledRoot root;
  ScopedEnv base("QEL_PORT_BASE", "abc");
  ChildProcess example = Example({"1"});
  EXPECT_EQ(example.Wait(60000), 1) << example.Output();
  const std::string text = "Unable to connect to QelService: QEL_PORT_BASE is \"abc\", not a number from 1024 to 65516 "
                           "(unset, the base is 21072)";
  EXPECT_NE(example.Output().find("qel_acquire: QelOpen failed: 0x23200407 " + text), std::string::npos)
      << example.Output();
  const std::string log = ReadFileText(root.Root().Map(kLibraryLog));
  EXPECT_EQ(CountOccurrences(log, text), 1u) << log;  // one open, no retry
}

}  // namespace
