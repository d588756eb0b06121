// QelService as a process under faults while it streams: the device leaves
// USB and comes back, the device or the client overflows, the client dies.
// After each the service serves an exact acquisition again.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <cstddef>
#include <cstdint>
#include <vector>
#include <string>

#include "common/channel/channel_ids.h"
#include "common/channel/service_message.h"
#include "common/runtime/status_bits.h"
#include "tests/e2e/service_fixture.h"
#include "tests/support/child_process.h"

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
// no service-error bit, no read time-out taken for a broken stream; plugged
// again, it is loaded again and streams exactly.
TEST_F(ServiceStreamTest, AnUnpluggedDeviceIsLostQuietlyAndStreamsAgainWhenPlugged) {
  ASSERT_NO_FATAL_FAILURE(StartStreaming());
  ASSERT_EQ(Sim("unplug 0"), "ok");
  ASSERT_TRUE(AwaitWord(QEL_STATUS_USB | QEL_STATUS_POWER, 0)) << Log();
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

}  // namespace
