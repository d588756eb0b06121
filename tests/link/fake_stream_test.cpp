// Frames streamed by the fake service to the fake client in one process:
// the client's credit returns keep the stream going past the credit window,
// and every frame arrives once and in order.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/runtime/log.h"
#include "common/runtime/qel_time.h"
#include "tests/support/fake_client.h"
#include "tests/support/fake_service.h"
#include "tests/support/port_block.h"
#include "tests/support/temp_root.h"

namespace {

TEST(FakeStream, CreditReturnedByTheClientKeepsFramesFlowingInOrder) {
  LogResetForTest();
  TempRoot root;
  TestPortBase();
  FakeService service;
  FakeStreamOptions options;
  options.frameBytes = 64 * 256 * 4;  // 64 KiB
  service.SetStream(options);

  FakeClient client;
  ASSERT_TRUE(client.Connect());
  client.StartKeepAlive();
  client.Request(QelMsg::CTL_WRITE, QelMsg::CTL_START_INPUT, 0);

  // Two credit windows on each channel: impossible without USAGE.
  const uint64_t target = 2ull * QEL_DATA_CHANNEL_BYTES;
  const uint32_t frame = options.frameBytes;
  std::vector<uint8_t> buffer(4 * frame);
  uint64_t received[2] = {0, 0};
  uint32_t next[2] = {0, 0};
  uint32_t bad = 0;
  const uint64_t limit = GetTickCount64Ms() + 120000;
  while ((received[0] < target || received[1] < target) && GetTickCount64Ms() < limit) {
    for (uint32_t channel : {QEL_CHANNEL_TD, QEL_CHANNEL_FD}) {
      const size_t slot = channel == QEL_CHANNEL_FD;
      const uint32_t got =
          client.ReadDataChannel(channel, buffer.data(), static_cast<uint32_t>(buffer.size()), frame, false);
      for (uint32_t at = 0; at < got; at += frame) {
        FakeFrameHeader header;
        std::memcpy(&header, buffer.data() + at, sizeof header);
        if (header.magic != kFakeFrameMagic || header.channel != channel || header.number != next[slot]) ++bad;
        next[slot] = header.number + 1;
      }
      received[slot] += got;
    }
    SleepMs(1);
  }
  client.Request(QelMsg::CTL_WRITE, QelMsg::CTL_STOP_INPUT, 0);
  client.StopKeepAlive();

  EXPECT_GE(received[0], target);
  EXPECT_GE(received[1], target);
  EXPECT_EQ(bad, 0u);
  EXPECT_EQ(service.FramesDropped(), 0u);
  EXPECT_GE(client.UsageRoundTripsMs().size(), 2u);
  // The client never holds more than its buffer's worth of credit unreturned.
  EXPECT_LE(client.Channels().ClientSpaceUsed(QEL_CHANNEL_TD), QEL_DATA_CHANNEL_BYTES);
}

}  // namespace
