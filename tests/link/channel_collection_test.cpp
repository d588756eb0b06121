// Both sides' collections in one process on the test's port block.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "common/channel/channel_collection.h"
#include "common/runtime/log.h"
#include "tests/support/port_block.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_until.h"
#include "tests/support/thrown_code.h"

namespace {

// Gives each test a private root and puts the port block in place once, before any collection
// opens a channel. The log is reset in SetUp, when mRoot already exists.
class ChannelCollectionPair : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TestPortBase(); }
  void SetUp() override { LogResetForTest(); }
  TempRoot mRoot;
};

// Each group is opened by one side first: the service for the status and service groups, the
// library for the DLL group. Both sides must then report their client connected before data is
// exchanged.
TEST_F(ChannelCollectionPair, GroupsOpenInTheLinkOrderAndCarryBytesBothWays) {
  QelChannelCollection service(QEL_SIDE_SERVICE);
  QelChannelCollection dll(QEL_SIDE_DLL);
  service.OpenStatusChannels();
  dll.OpenStatusChannels();
  dll.OpenDllChannels();
  service.OpenDllChannels();
  service.OpenServiceChannels();
  dll.OpenServiceChannels();
  EXPECT_TRUE(dll.WaitClientConnect());
  EXPECT_TRUE(service.WaitClientConnect());
  for (const QelChannelSpec& row : QelChannelTable()) {
    SCOPED_TRACE(row.id);
    QelChannelCollection& writer = row.writerSide == QEL_SIDE_SERVICE ? service : dll;
    QelChannelCollection& reader = row.writerSide == QEL_SIDE_SERVICE ? dll : service;
    ASSERT_TRUE(WaitUntil([&] { return writer.Channel(row.id).IsConnected(); }));
    // The word differs per channel, for example 7 for id 2, so bytes delivered on the wrong
    // channel are noticed.
    const uint32_t word = row.id * 3 + 1;
    EXPECT_EQ(writer.Write(row.id, &word, 4), 4u);
    // Waits for all four bytes, since the transfer is asynchronous and an earlier read could find
    // fewer.
    ASSERT_TRUE(WaitUntil([&] { return reader.BytesAvailable(row.id) >= 4; }));
    uint32_t got = 0;
    EXPECT_EQ(reader.Read(row.id, &got, 4), 4u);
    EXPECT_EQ(got, word);
  }

  // The service drops the client: the library's readers see their writers
  // go, in group order.
  service.CloseServiceChannels();
  EXPECT_EQ(ThrownCode([&] { dll.WaitServiceDisconnect(); }), 0u);
  service.CloseStatusChannels();
  EXPECT_EQ(ThrownCode([&] { dll.WaitStatusDisconnect(); }), 0u);
  // A closed group opens again.
  service.OpenStatusChannels();
  // Only the service reopens; the library's end connects again without a second open call.
  EXPECT_TRUE(WaitUntil([&] { return dll.Channel(QEL_CHANNEL_ST_REPLY).IsConnected(); }));
}

TEST_F(ChannelCollectionPair, GroupOpenStopsAtTheFirstChannelThatFails) {
  // Another program holds the image channel's port.
  const int foreign = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(foreign, 0);
  const int one = 1;  // the port may still be in TIME_WAIT from the test before
  ::setsockopt(foreign, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(QelChannelPort(QEL_CHANNEL_IMAGE)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(foreign, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Listening matters: on Linux a port that is merely bound with SO_REUSEADDR can still be bound
  // by another socket that sets the option too.
  ASSERT_EQ(::listen(foreign, 1), 0);

  QelChannelCollection service(QEL_SIDE_SERVICE);
  const QelErrorCode code = ThrownCode([&] { service.OpenServiceChannels(); });
  // The mask compares only the top 12 bits, 0x232, and leaves the exact low part open.
  EXPECT_EQ(code & 0xFFF00000u, 0x23200000u) << std::hex << code;  // a socket code
  // Channels opened before the failure stay open and later ones are not tried, so nothing is
  // rolled back.
  EXPECT_TRUE(service.Channel(QEL_CHANNEL_TD).IsOpen());
  EXPECT_TRUE(service.Channel(QEL_CHANNEL_FD).IsOpen());
  EXPECT_FALSE(service.Channel(QEL_CHANNEL_IMAGE).IsOpen());
  EXPECT_FALSE(service.Channel(QEL_CHANNEL_REG).IsOpen());
  EXPECT_FALSE(service.Channel(QEL_CHANNEL_MSG_REPLY).IsOpen());
  // The caller has to close the half-open group itself before trying again.
  service.CloseServiceChannels();
  ::close(foreign);
  // With the port free again the whole group opens.
  EXPECT_EQ(ThrownCode([&] { service.OpenServiceChannels(); }), 0u);
  EXPECT_TRUE(service.Channel(QEL_CHANNEL_MSG_REPLY).IsOpen());
}

}  // namespace
