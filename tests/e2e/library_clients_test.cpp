// Application processes around one service: a client leaving (connected or
// not) ends at once with its own status, a second client is refused while
// the first goes on acquiring, a killed client's successor opens the
// device, a device unplugged under an acquiring or a waiting client is
// found again once plugged in, and a reader that stops at full rate.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/library_fixture.h"

namespace {

// The library's threads and connections end with the process: leaving
// main takes no longer than a short wait (2 s), here with slack for a
// loaded machine.
constexpr int kExitLimitMs = 2000 + 8000;
constexpr const char* kDisconnected = " --- APPLICATION DISCONNECTED ---";

TEST(LibraryClients, ExitEndsTheProcessConnectedOrNot) {
  LibrarySystem system;
  for (const char* mode : {"connected", "unconnected"}) {
    SCOPED_TRACE(mode);
    if (std::string(mode) == "unconnected") system.KillService();
    ChildProcess client = LibrarySystem::StartClient({"exit", mode});
    ASSERT_TRUE(client.WaitForLine("exiting", 120000)) << Explain(client, system);
    EXPECT_EQ(client.Wait(kExitLimitMs), 0) << Explain(client, system);
  }
}

TEST(LibraryClients, SecondClientIsRefusedWhileTheFirstAcquires) {
  LibrarySystem system;
  ChildProcess first = LibrarySystem::StartClient({"acquire", "25"});
  ASSERT_TRUE(first.WaitForLine("ready", 120000)) << Explain(first, system);
  ChildProcess second = LibrarySystem::StartClient({"second"});
  EXPECT_EQ(second.Wait(120000), 0) << Explain(second, system);
  // The first was still acquiring when the second gave up, and its frames stayed exact.
  EXPECT_EQ(first.Count("acquired"), 0u) << Explain(first, system);
  EXPECT_EQ(first.Wait(120000), 0) << Explain(first, system);
}

TEST(LibraryClients, KilledClientsSuccessorOpensAndAcquires) {
  LibrarySystem system;
  ChildProcess first = LibrarySystem::StartClient({"acquire", "600"});
  ASSERT_TRUE(first.WaitForLine("ready", 120000)) << Explain(first, system);
  first.Kill();
  // The service notices the departure by its watchdog (the killed client
  // sends no more status requests) and ends that client's session.
  EXPECT_TRUE(WaitUntil([&] { return system.ServiceLog().find(kDisconnected) != std::string::npos; }))
      << system.ServiceLog();
  ChildProcess successor = LibrarySystem::StartClient({"acquire", "2"});
  EXPECT_EQ(successor.Wait(180000), 0) << Explain(successor, system);
}

// The device unplugged while the client reads (the read ends with the loss,
// the frames received before it dropped) or while a request waits on the
// device (it fails with the loss); plugged in again, the device opens and
// the next acquisition's frames are exact from its first (the client checks).
void UnplugAndPlug(const char* mode) {
  LibrarySystem system;
  ChildProcess client = LibrarySystem::StartClient({"unplug", mode, system.GoFile()});
  ASSERT_TRUE(client.WaitForLine("ready", 120000)) << Explain(client, system);
  const bool request = std::string(mode) == "request";
  if (request) {
    ASSERT_TRUE(system.HoldLongRequest(client)) << Explain(client, system);
  }
  ASSERT_EQ(system.Simulator("unplug 0"), "ok");
  ASSERT_TRUE(client.WaitForLine("unplugged", 120000)) << Explain(client, system);
  if (request) {
    ASSERT_EQ(system.Simulator("mute 0 off"), "ok");
  }
  ASSERT_EQ(system.Simulator("plug 0"), "ok");
  EXPECT_EQ(client.Wait(180000), 0) << Explain(client, system);
  EXPECT_EQ(client.Count("replugged"), 1u) << Explain(client, system);
}

TEST(LibraryClients, UnplugEndsTheReadAndPlugLetsTheDeviceOpenAgain) { UnplugAndPlug("stream"); }

TEST(LibraryClients, UnplugFailsThePendingRequest) { UnplugAndPlug("request"); }

// A reader that stops at 8 MB/s: the service, its buffers for the client
// full, stops the acquisition by itself; after a stop and a start the
// frames are exact again (the client checks both).
TEST(LibraryClients, ReaderThatStopsEndsTheAcquisitionAndRecovers) {
  LibrarySystem system;
  ChildProcess client = LibrarySystem::StartClient({"slow"});
  EXPECT_TRUE(client.WaitForLine("stopped", 180000)) << Explain(client, system);
  EXPECT_EQ(client.Wait(180000), 0) << Explain(client, system);
  EXPECT_EQ(client.Count("done"), 1u) << Explain(client, system);
}

}  // namespace
