// A bus of simulated devices on the test clock with the service's
// surroundings for code that runs on the worker thread: a private root with
// the folders the install step makes (the raw dump's folder too), the log at
// status level, the test's own port block; the test thread is the worker
// and alone moves the clock.
#pragma once

#include <cstdint>
#include <string>

#include "tests/sim/sim_bus_test.h"
#include "tests/support/temp_root.h"

class SimServiceTest : public SimBusTest {
 protected:
  SimServiceTest();

  // What normal traffic leaves at the device: every byte decoded in place
  // and every transaction closed.
  void ExpectCleanDecode();
  std::string Log() const { return ReadFileText(root.LogFile()); }
  // Virtual milliseconds since `startNs`.
  uint64_t MsSince(uint64_t startNs) const { return (clock.NowNs() - startNs) / 1000000u; }

 private:
  bool Prepare();

 protected:
  TempRoot root;
  // Runs before the members of derived fixtures are made.
  bool prepared = Prepare();
};
