#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "service/device/frame_buffer.h"
#include "tests/support/thrown_code.h"

namespace {

constexpr uint64_t kFrame = 16;

// Frame k (from 1) is kFrame bytes of value k.
std::vector<uint8_t> Frames(uint8_t first, uint8_t last) {
  std::vector<uint8_t> bytes;
  for (unsigned k = first; k <= last; ++k) bytes.insert(bytes.end(), kFrame, static_cast<uint8_t>(k));
  return bytes;
}

std::vector<uint8_t> Stored(const QelFrameBuffer& buffer) {
  return {buffer.Data(), buffer.Data() + buffer.Stored() * buffer.FrameBytes()};
}

TEST(FrameBuffer, KeepsTheNewestFramesOldestFirstWhateverTheChunking) {
  const std::vector<uint8_t> stream = Frames(1, 5);
  for (const uint64_t chunk : {uint64_t{1}, uint64_t{5}, kFrame, kFrame + 3, uint64_t{80}}) {
    SCOPED_TRACE(chunk);
    QelFrameBuffer buffer;
    buffer.Resize(3, kFrame);
    for (uint64_t at = 0; at < stream.size(); at += chunk) {
      buffer.Add(stream.data() + at, std::min<uint64_t>(chunk, stream.size() - at));
    }
    EXPECT_TRUE(buffer.Full());
    EXPECT_EQ(Stored(buffer), Frames(3, 5));
    EXPECT_EQ(buffer.StagingFill(), 0u);
  }
}

TEST(FrameBuffer, ReleaseKeepsTheFrameInProgressAndClearDropsIt) {
  QelFrameBuffer buffer;
  buffer.Resize(2, kFrame);
  const std::vector<uint8_t> stream = Frames(1, 3);
  buffer.Add(stream.data(), 2 * kFrame + 4);  // frames 1, 2 and 4 bytes of 3
  ASSERT_TRUE(buffer.Full());
  buffer.Release();
  EXPECT_FALSE(buffer.Full());
  buffer.Add(stream.data() + 2 * kFrame + 4, kFrame - 4);
  EXPECT_EQ(buffer.Stored(), 1u);
  EXPECT_EQ(Stored(buffer), Frames(3, 3));

  buffer.Add(stream.data(), 4);
  buffer.Clear();
  EXPECT_EQ(buffer.Stored(), 0u);
  EXPECT_EQ(buffer.StagingFill(), 0u);
}

TEST(FrameBuffer, InactiveWithoutFramesOrFrameSize) {
  QelFrameBuffer buffer;
  const std::vector<uint8_t> stream = Frames(1, 1);
  buffer.Add(stream.data(), kFrame);
  EXPECT_FALSE(buffer.Active());
  buffer.Resize(0, kFrame);
  EXPECT_FALSE(buffer.Active());
  EXPECT_FALSE(buffer.Full());
  buffer.Resize(1, 0);
  EXPECT_FALSE(buffer.Active());
}

// Sizes whose 32-bit products would wrap into small allocations, and sizes
// beyond what one buffer may hold, are refused and leave the buffer as it
// was.
TEST(FrameBuffer, RefusesSizesThatOverflowOrCannotBeHeld) {
  struct Case {
    uint32_t frames;
    uint64_t frameBytes;
  };
  const Case cases[] = {
      {0xFFFFFFFFu, kFrame},                   // N + 1 wraps to 0 in 32 bits
      {0x10000, 0x10000},                      // (N + 1) x bytes wraps in 32 bits
      {1, QelFrameBuffer::kMaxBytes},          // two frames of the whole limit
      {0, uint64_t{0xFFFFFFFF} * 0xFFFF * 4},  // value x channels x 4 in 64 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    QelFrameBuffer buffer;
    buffer.Resize(2, kFrame);
    EXPECT_EQ(ThrownCode([&] { buffer.Resize(c.frames, c.frameBytes); }), QEL_ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(buffer.Frames(), 2u);
    EXPECT_EQ(buffer.FrameBytes(), kFrame);
  }
}

}  // namespace
