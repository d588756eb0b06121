// QelService as a process under faults while it streams: the device leaves
// USB and comes back, the device or the client overflows, the client dies.
// After each the service serves an exact acquisition again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <optional>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>
#include <string>

#include "common/channel/channel_ids.h"
#include "common/channel/service_message.h"
#include "common/channel/status_exchange.h"
#include "common/config/register_map.h"
#include "common/runtime/status_bits.h"
#include "tests/e2e/service_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_client.h"

namespace {

class ServiceStreamTest : public ServiceE2eTest {
 protected:
  // Opens the ready device and lets TD data flow to the test's client.
  void StartStreaming() {
    ASSERT_NO_FATAL_FAILURE(StartReady());
    Expect(QelMsg::OPEN, 0, 0, 0);
    Expect(QelMsg::CTL_WRITE, QelMsg::CTL_START_INPUT, 0, 0);
    ASSERT_EQ(mLink.ReadChannel(QEL_CHANNEL_TD, 4096).size(), 4096u) << "no stream\n" << Log();
  }
};

// Unplugged mid-stream, the device is lost the quiet way: "USB disconnected",
// no service-error bit, no read time-out taken for a broken stream; the
// request pending at the unplug (a register read whose answer the device
// holds back) is answered "USB cable is not connected" and the stream ends.
// Plugged again, the device is loaded again and streams exactly.
TEST_F(ServiceStreamTest, AnUnpluggedDeviceIsLostQuietlyAndStreamsAgainWhenPlugged) {
  ASSERT_NO_FATAL_FAILURE(StartStreaming());
  ASSERT_EQ(Sim("mute-register 0 " + std::to_string(QEL_REG_VHDL_REV) + " on"), "ok");
  const std::string readsOfRevision = "register-reads 0 " + std::to_string(QEL_REG_VHDL_REV);
  const std::optional<uint64_t> asked = SimValue(Sim(readsOfRevision), "reads");
  ASSERT_TRUE(asked.has_value()) << Sim(readsOfRevision);
  const uint32_t pending = mLink.Send(QelMsg::REG_READ, QEL_REG_VHDL_REV, 0);
  // The device leaves once the service's read reached it: the request is
  // then under way. (Unplugged before, the device is lost first and the
  // request read afterwards, while the service waits for a device.)
  ASSERT_TRUE(WaitUntil([&] { return SimValue(Sim(readsOfRevision), "reads") > asked; }))
      << "the register read did not reach the device within 30 s\n" << Log();
  ASSERT_EQ(Sim("unplug 0"), "ok");
  const std::optional<TQelServiceMessage> reply = mLink.Reply();
  ASSERT_TRUE(reply.has_value()) << Log();
  EXPECT_EQ(reply->seq, pending);
  EXPECT_EQ(reply->errorCode, QEL_ERR_USB_NOT_CONNECTED) << Log();
  ASSERT_EQ(Sim("mute-register 0 " + std::to_string(QEL_REG_VHDL_REV) + " off"), "ok");
  ASSERT_TRUE(AwaitWord(QEL_STATUS_USB | QEL_STATUS_POWER, 0)) << Log();
  // The stream has ended: what was on its way drains, then nothing comes.
  mLink.Discard(QEL_CHANNEL_TD);
  EXPECT_TRUE(mLink.ReadChannel(QEL_CHANNEL_TD, 4, 1000).empty());
  EXPECT_TRUE(WaitUntil([&] { return LogCount("USB disconnected") == 1; })) << Log();
  EXPECT_EQ(LogCount("(0x2320030A)"), 0u) << Log();
  ASSERT_EQ(Sim("plug 0"), "ok");
  ASSERT_TRUE(AwaitWord(kServiceReady, kServiceReady)) << Log();
  Expect(QelMsg::OPEN, 0, 0, 0);
  ASSERT_NO_FATAL_FAILURE(ExpectExactFrames(50));
  Expect(QelMsg::CLOSE, 0, 0, 0);
  for (const uint32_t word : mLink.StatusWords()) ASSERT_EQ(word & QEL_STATUS_SVC_ERROR, 0u) << Log();
}

// Input stops with the overflow bit when the device drops a frame, and when
// the client stops reading (its channel blocked, the device dropping
// nothing); after a flush a new acquisition is exact.
TEST_F(ServiceStreamTest, AnOverflowStopsInputUntilAFlush) {
  for (const bool fromDevice : {true, false}) {
    SCOPED_TRACE(fromDevice ? "the device dropped a frame" : "the client stopped reading");
    if (mService) {
      Expect(QelMsg::OPEN, 0, 0, 0);
      Expect(QelMsg::CTL_WRITE, QelMsg::CTL_START_INPUT, 0, 0);
    } else {
      ASSERT_NO_FATAL_FAILURE(StartStreaming());
    }
    const size_t wordsBefore = mLink.StatusWords().size();
    const std::optional<uint64_t> droppedBefore = SimValue(Sim("stats 0"), "frames_dropped");
    if (fromDevice) {
      ASSERT_EQ(Sim("overflow 0"), "ok");
    }
    ASSERT_TRUE(AwaitWord(QEL_STATUS_OVERFLOW, QEL_STATUS_OVERFLOW)) << Log();
    if (!fromDevice) {
      // The blocked channel stopped the input, not the device: the worker
      // sets the overflow bit in the pass that finds the channel blocked and
      // stops the device before its FIFO fills, so the device dropped
      // nothing and never reported its own overflow. (The blocked bit itself
      // lasts only until the sender has made room again, too briefly for a
      // status poll to be sure to see it.)
      const std::vector<uint32_t> all = mLink.StatusWords();
      for (size_t i = wordsBefore; i < all.size(); ++i) EXPECT_EQ(all[i] & QEL_STATUS_QEL_OVERFLOW, 0u) << i;
      EXPECT_EQ(SimValue(Sim("stats 0"), "frames_dropped"), droppedBefore);
    }
    ASSERT_NO_FATAL_FAILURE(ExpectExactFrames(50));
    Expect(QelMsg::CLOSE, 0, 0, 0);
    EXPECT_EQ(Word() & QEL_STATUS_SVC_ERROR, 0u);
  }
}

// A client killed mid-stream never says STOP: the service notices the lost
// connection, stops and flushes the device and closes it, so that a new
// client can open it and acquire.
TEST_F(ServiceStreamTest, AClientKilledMidStreamLeavesTheDeviceToTheNext) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  {
    ChildProcess client(QEL_STREAM_CLIENT_PROGRAM, {});
    ASSERT_TRUE(client.WaitForLine("streaming", 120000)) << client.Output() << "\n" << Log();
    ASSERT_EQ(SimValue(Sim("stats 0"), "acquiring"), 1u);
    client.Kill();
  }
  ASSERT_TRUE(WaitUntil([&] { return SimValue(Sim("stats 0"), "acquiring") == 0u; })) << Log();
  ASSERT_TRUE(Connect()) << Log();
  ASSERT_TRUE(AwaitWord(kServiceReady | QEL_STATUS_OPEN, kServiceReady)) << Log();
  Expect(QelMsg::OPEN, 0, 0, 0);
  ASSERT_NO_FATAL_FAILURE(ExpectExactFrames(50));
  Expect(QelMsg::CLOSE, 0, 0, 0);
}

// A client that stops polling mid-stream is dropped when the watchdog runs
// out: input stops and the device is closed. When it polls again, the
// answer carries the service-error bit, which tells it to connect anew.
TEST_F(ServiceStreamTest, AClientThatStallsPastTheWatchdogSeesTheServiceErrorWhenItPolls) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  FakeClient client;  // no keep-alive: it polls only when told to
  ASSERT_TRUE(client.Connect()) << Log();
  ASSERT_TRUE(AwaitClientReady(client)) << Log();
  client.Request(QelMsg::OPEN, 0, 0);
  client.Request(QelMsg::CTL_WRITE, QelMsg::CTL_START_INPUT, 0);
  std::vector<uint8_t> buffer(4096);
  uint32_t got = 0;
  for (int tries = 0; got == 0 && tries < 30; ++tries) {
    got = client.ReadDataChannel(QEL_CHANNEL_TD, buffer.data(), 4096, 4, true);
  }
  ASSERT_GT(got, 0u) << "no stream\n" << Log();

  // The client stalls: no poll, no request, no credit.
  const auto statusConnections = [&client] {
    return std::pair{client.Channels().Channel(QEL_CHANNEL_ST_REQ).ConnectionCount(),
                     client.Channels().Channel(QEL_CHANNEL_ST_REPLY).ConnectionCount()};
  };
  const auto stalled = statusConnections();
  ASSERT_TRUE(WaitUntil([&] { return LogCount(" --- APPLICATION DISCONNECTED ---") == 1; })) << Log();
  ASSERT_TRUE(WaitUntil([&] { return SimValue(Sim("stats 0"), "acquiring") == 0u; })) << Log();
  // The drop closed the service's status channels, and it opened them anew:
  // the client polls once both of its status channels are connected to the
  // new ones. (A poll written while its request channel still took the old
  // connection for standing is lost with it, and the write says so.)
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto now = statusConnections();
        return now.first != stalled.first && now.second != stalled.second &&
               client.Channels().Channel(QEL_CHANNEL_ST_REQ).IsConnected() &&
               client.Channels().Channel(QEL_CHANNEL_ST_REPLY).IsConnected();
      }))
      << "the client's status channels were not connected anew within 30 s\n" << Log();

  // Every poll of a client that is no longer connected is answered with
  // the bit, up to the one that finds the device closed.
  const auto poll = [&client] {
    try {
      client.Ping();
    } catch (QelErrorCode code) {
      return code;
    }
    return QelErrorCode{0};
  };
  EXPECT_EQ(poll(), QEL_ERR_SERVICE_RECOVERING) << Log();
  EXPECT_NE(client.SystemStatus() & QEL_STATUS_SVC_ERROR, 0u) << Log();
  ASSERT_TRUE(WaitUntil([&] {
    EXPECT_EQ(poll(), QEL_ERR_SERVICE_RECOVERING);
    return (client.SystemStatus() & QEL_STATUS_OPEN) == 0;
  })) << Log();
  EXPECT_EQ(client.SystemStatus() & (QEL_STATUS_SVC_CONN | QEL_STATUS_API_IO), 0u) << Log();
}

}  // namespace
