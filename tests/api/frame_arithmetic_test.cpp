// Frame reading's arithmetic without a service: transposition, the FFT
// integer conversion at and beyond the 32-bit range (run under UBSan with
// float-cast-overflow), the frames a read asks for, and image points.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "api/exports/frame_arithmetic.h"
#include "tests/support/thrown_code.h"

namespace {

TEST(FrameArithmetic, TransposeTurnsMicrophoneMajorIntoSampleMajor) {
  // Two microphones of three samples.
  std::vector<uint32_t> frame = {1, 2, 3, 4, 5, 6};
  TransposeFrame(frame.data(), 2, 3);
  EXPECT_EQ(frame, (std::vector<uint32_t>{1, 4, 2, 5, 3, 6}));

  // The largest frame, and back with the shape exchanged.
  constexpr uint32_t kMics = 64, kBlock = 2048;
  std::vector<uint32_t> original(kMics * kBlock);
  std::mt19937 random(29);
  for (uint32_t& v : original) v = random();
  std::vector<uint32_t> big = original;
  TransposeFrame(big.data(), kMics, kBlock);
  EXPECT_EQ(big[1], original[kBlock]);                       // sample 0 of microphone 1
  EXPECT_EQ(big[kMics * 5 + 7], original[7 * kBlock + 5]);   // sample 5 of microphone 7
  TransposeFrame(big.data(), kBlock, kMics);
  EXPECT_EQ(big, original);
}

TEST(FrameArithmetic, FftConversionComparesBeforeConverting) {
  constexpr uint32_t kBlock = 256;
  constexpr float B = kBlock;
  constexpr float inf = std::numeric_limits<float>::infinity();
  struct Row {
    float in;
    int32_t out;
  };
  const Row rows[] = {
      {2147483648.0f * B, std::numeric_limits<int32_t>::max()},   // 2^31: first value out of range
      {-2147483648.0f * B, std::numeric_limits<int32_t>::min()},  // -2^31: still in range
      {-3e9f * B, std::numeric_limits<int32_t>::min()},
      {-1.5f * B, -1},                                            // truncated toward zero
      {0.99f * B, 0},
      {7.0f * B, 7},
      {std::nanf(""), std::numeric_limits<int32_t>::max()},
      {inf, std::numeric_limits<int32_t>::max()},
      {-inf, std::numeric_limits<int32_t>::min()},
      {2147483520.0f * B, 2147483520},  // the largest float below 2^31
  };
  std::vector<float> values;
  for (const Row& row : rows) values.push_back(row.in);
  ConvertFftToInteger(values.data(), static_cast<uint32_t>(values.size()), kBlock);
  for (size_t i = 0; i < values.size(); ++i) {
    int32_t got;
    std::memcpy(&got, &values[i], sizeof got);
    EXPECT_EQ(got, rows[i].out) << "row " << i << " in " << rows[i].in;
  }
}

TEST(FrameArithmetic, FramesToReadAndTheBufferCheck) {
  constexpr uint32_t F = 40 * 256;  // frame size in 32-bit values
  struct Row {
    const char* what;
    uint32_t frameSize, bufferFrames, skip, take, perImage, size;
    uint32_t frames;  // 0: the buffer is too small
  };
  const Row rows[] = {
      {"whole frames the buffer holds", F, 0, 0, 0, 0, 3 * F + 7, 3},
      {"a buffer below one frame asks for one", F, 0, 0, 0, 0, F - 1, 0},
      {"frames per image", F, 0, 0, 0, 5, 20 * F, 5},
      {"frames per image beyond the buffer", F, 0, 0, 0, 5, 4 * F, 0},
      {"frame-buffer frames over frames per image", F, 8, 0, 0, 5, 20 * F, 8},
      {"take when skipping, whatever the buffer", F, 0, 3, 2, 0, 10 * F, 2},
      {"take when skipping, buffer of exactly take", F, 8, 3, 2, 5, 2 * F, 2},
      {"take not used without skip", F, 0, 0, 2, 0, 4 * F, 4},
      {"take 0 with skip reads one frame", F, 0, 3, 0, 0, 10 * F, 1},
      // 40000 frames of 64 x 2048 values: 5.2e9 values, which wraps to
      // 947,912,704 in 32 bits and would pass the check against this size.
      {"product past 32 bits refused", 64 * 2048, 0, 1, 40000, 0, 0xFFFFFFFF, 0},
      {"product past 32 bits from the frame buffer", 64 * 2048, 40000, 0, 0, 0, 0xFFFFFFFF, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TQelReadFramesInfo info;
    info.frameSize = row.frameSize;
    info.bufferFrames = row.bufferFrames;
    info.skip = row.skip;
    info.take = row.take;
    info.framesPerImage = row.perImage;
    if (row.frames == 0) {
      EXPECT_EQ(ThrownCode([&] { FramesToRead(info, row.size); }), 0x23210411u);
    } else {
      EXPECT_EQ(FramesToRead(info, row.size), row.frames);
    }
  }
  TQelReadFramesInfo empty;
  EXPECT_EQ(ThrownCode([&] { FramesToRead(empty, 1000); }), 0x2320231Cu);
}

TEST(FrameArithmetic, ImagesAreDueAtEachMultipleOfFramesPerImage) {
  uint32_t counted = 0;
  uint32_t threshold = 5;  // set to the frames per image at every start
  struct Step {
    uint32_t frames, images, counted, threshold;
  };
  // Reads of 3, 3, 12 and 2 frames: counts 3, 6, 18, 20.
  const Step steps[] = {{3, 0, 3, 5}, {3, 1, 6, 10}, {12, 2, 18, 20}, {2, 1, 20, 25}};
  for (const Step& s : steps) {
    SCOPED_TRACE("read of " + std::to_string(s.frames));
    EXPECT_EQ(ImagesDue(counted, threshold, 5, s.frames), s.images);
    EXPECT_EQ(counted, s.counted);
    EXPECT_EQ(threshold, s.threshold);
  }
  EXPECT_EQ(ImagesDue(counted, threshold, 0, 100), 0u);  // camera off: nothing counted
  EXPECT_EQ(counted, 20u);
}

}  // namespace
