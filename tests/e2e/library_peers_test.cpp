// Whom the client library talks to, end to end: a process of another user
// at the library's own ports reads nothing and keeps no open from
// succeeding, also when several flood the ports with connections closed at
// once; a port held by such a process fails the open at once, naming the
// port and its holder; an open that fails while such a process keeps a
// port's queue full names the flood and its user; and a user that the
// service refuses learns why, and how an administrator lets it in, within
// seconds.
//
// Another user is played by a child that drops to a uid without an account,
// which needs root; the tests skip otherwise.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/channel/channel_ids.h"
#include "platform/paths/qel_paths.h"
#include "platform/sockets/peer_owner.h"
#include "tests/e2e/library_fixture.h"
#include "tests/support/flooded_listener.h"
#include "tests/support/foreign_flood.h"
#include "tests/support/other_user.h"
#include "tests/support/wait_until.h"

namespace {

constexpr int kClientLimitMs = 180000;

// The value of a "key value" line of the client's output ("" when missing).
std::string Field(ChildProcess& client, const std::string& key) {
  client.Count("");
  for (const std::string& line : client.Lines()) {
    if (line.rfind(key + " ", 0) == 0) return line.substr(key.size() + 1);
  }
  return "";
}

ChildProcess PeerClient(std::vector<std::string> args) {
  return ChildProcess(QEL_LIBRARY_PEER_CLIENT, std::move(args));
}

// Another user connects to the library's two listening ports as soon as
// they open, again and again, and reads what comes; the library closes each
// of its connections at once, unread, and the service's own connections
// make every open succeed.
TEST(LibraryPeers, AnotherUserAtTheLibrarysPortsReadsNothingAndKeepsNoOpenFromSucceeding) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  LibrarySystem system;
  const uid_t other = UnusedUid();
  PortFlood flood;
  flood.connect = {QelChannelPort(QEL_CHANNEL_MSG_REQ), QelChannelPort(QEL_CHANNEL_ST_REQ)};
  flood.hold = true;
  ForeignFlood intruder(other, flood, kClientLimitMs);
  ASSERT_TRUE(intruder.AwaitListening(30000)) << "the other user's process did not start";
  // Every open is to succeed: the device is ready before the first.
  ASSERT_TRUE(WaitUntil([&] { return system.ServiceLog().find("QEL configuration loaded") != std::string::npos; },
                        60000))
      << system.ServiceLog();

  ChildProcess client = PeerClient({"opens", "6"});
  const int status = client.Wait(kClientLimitMs);
  const auto counts = intruder.Stop();
  EXPECT_EQ(status, 0) << Explain(client, system);
  ASSERT_TRUE(counts.has_value()) << "the other user's process failed";
  EXPECT_GT(counts->connected, 0u) << "the other user never reached the library's ports";
  EXPECT_EQ(counts->bytesRead, 0u) << "the other user read what the library sent";
  // Logged, but once for that user rather than once per connection.
  const std::string log = system.LibraryLog();
  const size_t lines = CountOccurrences(log, "refused: it comes from a process of user " + std::to_string(other));
  EXPECT_GE(lines, 1u) << log;
  EXPECT_LE(lines, 2u) << log;
}

// Processes of another user connect to the library's two listening ports
// and close each connection at once, as fast as they can, so that the
// ports' queues fill faster than anything else there: fresh opens, each
// connecting anew, all succeed, and nothing reaches the flood.
TEST(LibraryPeers, AFloodOfConnectionsClosedAtOnceKeepsNoFreshOpenFromSucceeding) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  constexpr int kFlooders = 4;
  LibrarySystem system;
  PortFlood flood;
  flood.connect = {QelChannelPort(QEL_CHANNEL_MSG_REQ), QelChannelPort(QEL_CHANNEL_ST_REQ)};
  flood.drop = true;
  flood.slots = 16;
  std::vector<std::unique_ptr<ForeignFlood>> flooders;
  for (int i = 0; i < kFlooders; ++i) {
    flooders.push_back(std::make_unique<ForeignFlood>(UnusedUid(), flood, kClientLimitMs));
    ASSERT_TRUE(flooders.back()->AwaitListening(30000)) << "the other user's process did not start";
  }
  ASSERT_TRUE(WaitUntil([&] { return system.ServiceLog().find("QEL configuration loaded") != std::string::npos; },
                        60000))
      << system.ServiceLog();

  ChildProcess client = PeerClient({"opens", "3"});
  const int status = client.Wait(kClientLimitMs);
  uint64_t connected = 0, bytesRead = 0;
  // Stopped last first: each flooding process holds the stop pipes of
  // those started before it.
  for (auto f = flooders.rbegin(); f != flooders.rend(); ++f) {
    const auto counts = (*f)->Stop();
    ASSERT_TRUE(counts.has_value()) << "the other user's process failed";
    connected += counts->connected;
    bytesRead += counts->bytesRead;
  }
  EXPECT_EQ(status, 0) << Explain(client, system);
  EXPECT_GT(connected, 0u) << "the other user never reached the library's ports";
  EXPECT_EQ(bytesRead, 0u) << "the other user read what the library sent";
}

// The service's status reply port, taken by a listener of the service's
// own user that takes no connection (as a service would whose queue a flood
// fills faster than it takes what waits), is kept full by a process of
// another user: the open fails after its wait, saying which port was
// flooded and whose process flooded it.
TEST(LibraryPeers, AnOpenThatFailsBesideAFullQueueNamesTheFloodAndItsUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  LibrarySystem system;
  system.KillService();
  const int32_t port = QelChannelPort(QEL_CHANNEL_ST_REPLY);
  const uid_t other = UnusedUid();
  FloodedListener flooded(port, other, kClientLimitMs);
  ASSERT_TRUE(flooded.AwaitFull(30000)) << "the other user's connection did not fill the queue";

  ChildProcess client = PeerClient({"fails"});
  ASSERT_EQ(client.Wait(kClientLimitMs), 0) << Explain(client, system);
  EXPECT_EQ(Field(client, "code"), "0x23200407") << Explain(client, system);
  const std::string text = Field(client, "text");
  EXPECT_EQ(text, "Unable to connect to QelService: QelService's port " + std::to_string(port) +
                      " was flooded with connections of a process of user " + std::to_string(other) +
                      ", who is neither root, this process's user nor the owner of " + system.RootPath() +
                      " (the service's user): its queue was full and turned this process's connections away")
      << Explain(client, system);
  EXPECT_NE(system.LibraryLog().find(text), std::string::npos) << Explain(client, system);
  const auto counts = flooded.Stop();
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(counts->bytesRead, 0u);
}

// A port the library needs, held by a process of another user: its own
// listening ports taken first while the service runs, or the service's
// status reply port while no service runs. The open fails within seconds
// (not after waiting out the service), naming the port and the holder in
// the last-error text and the library's log.
TEST(LibraryPeers, APortHeldByAnotherUserFailsTheOpenNamingPortAndHolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  const struct {
    const char* what;
    std::vector<uint32_t> held;
    bool service;
  } cases[] = {
      {"the library's listening ports", {QEL_CHANNEL_MSG_REQ, QEL_CHANNEL_ST_REQ}, true},
      {"the service's status reply port, no service", {QEL_CHANNEL_ST_REPLY}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LibrarySystem system;
    if (!c.service) system.KillService();
    const uid_t other = UnusedUid();
    PortFlood flood;
    for (const uint32_t id : c.held) flood.listen.push_back(QelChannelPort(id));
    ForeignFlood holder(other, flood, kClientLimitMs);
    ASSERT_TRUE(holder.AwaitListening(30000)) << "the other user could not take the ports";

    ChildProcess client = PeerClient({"fails"});
    ASSERT_EQ(client.Wait(kClientLimitMs), 0) << Explain(client, system);
    EXPECT_EQ(Field(client, "code"), "0x23200407") << Explain(client, system);
    EXPECT_LT(std::atof(Field(client, "seconds").c_str()), 5.0) << Explain(client, system);
    const std::string text = Field(client, "text");
    bool named = false;
    for (const uint32_t id : c.held) {
      named = named || text.find("port " + std::to_string(QelChannelPort(id)) + " is held by a process of user " +
                                 std::to_string(other)) != std::string::npos;
    }
    EXPECT_TRUE(named) << Explain(client, system);
    EXPECT_EQ(text.rfind("Unable to connect to QelService: ", 0), 0u) << text;
    EXPECT_NE(system.LibraryLog().find(text), std::string::npos) << Explain(client, system);
    const auto counts = holder.Stop();
    ASSERT_TRUE(counts.has_value());
    EXPECT_EQ(counts->bytesRead, 0u) << "the library sent something to the other user's process";
  }
}

// The service runs as root and serves root, its own user and the group of
// its root folder (root's here); an application of another user fails its
// open within seconds, told that the service does not serve it and how an
// administrator lets a user in.
TEST(LibraryPeers, AUserTheServiceRefusesLearnsWhyWithinSeconds) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run an application as another user";
  LibrarySystem system;
  // The application's user reaches the root folder and may write its own
  // log in the log folder, as on a machine where the log folder is shared.
  namespace fs = std::filesystem;
  const std::string logFolder = QelMapPath("C:\\Program Files\\Orvane\\QelAccess\\Logfiles");
  for (fs::path p = logFolder; p.string().size() >= system.RootPath().size(); p = p.parent_path()) {
    fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
  }
  fs::permissions(logFolder, fs::perms::all | fs::perms::sticky_bit, fs::perm_options::replace);

  const uid_t other = UnusedUid();
  ChildProcess client = PeerClient({"fails", std::to_string(other)});
  ASSERT_EQ(client.Wait(kClientLimitMs), 0) << Explain(client, system);
  EXPECT_EQ(Field(client, "code"), "0x23200407") << Explain(client, system);
  EXPECT_LT(std::atof(Field(client, "seconds").c_str()), 10.0) << Explain(client, system);
  const std::string text = Field(client, "text");
  struct stat root {};
  ASSERT_EQ(::stat(system.RootPath().c_str(), &root), 0);
  EXPECT_EQ(text, "Unable to connect to QelService: QelService, running as user " + QelUserText(::geteuid()) +
                      ", does not serve user " + std::to_string(other) +
                      ": an administrator lets a user in by adding it to group " + QelGroupText(root.st_gid) +
                      ", the group of " + system.RootPath())
      << Explain(client, system);
  EXPECT_NE(system.LibraryLog().find(text), std::string::npos) << Explain(client, system);
}

}  // namespace
