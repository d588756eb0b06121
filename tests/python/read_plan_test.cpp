// Frames per read, buffer sizes and frame shapes of the module's reads.
#include <gtest/gtest.h>

#include "bindings/python/qel_read_plan.h"

namespace {

QelReadSettings Settings(uint32_t maxFrames, bool fd, bool overlap, uint32_t framesPerImage) {
  QelReadSettings s;
  s.microphones = 64;
  s.blockSize = 256;
  s.fd = fd;
  s.overlap = overlap;
  s.camera = framesPerImage > 0;
  s.maxImageBytes = 100000;
  s.framesPerImage = framesPerImage;
  s.maxFrames = maxFrames;
  return s;
}

TEST(ReadPlan, FramesPerReadOfEachStream) {
  struct Case {
    uint32_t maxFrames;
    bool fd, overlap;
    uint32_t framesPerImage;
    uint32_t td, fdFrames;
  };
  const Case cases[] = {
      {5, true, true, 0, 4, 6},   // overlap: an even TD count, FD one and a half times that
      {1, true, true, 0, 2, 3},
      {6, true, true, 0, 6, 9},
      {7, false, false, 0, 7, 7},
      {7, true, false, 0, 7, 7},
      {4, true, false, 3, 3, 3},  // one image's frames, whatever was asked
      {4, true, true, 3, 3, 6},   // and both FD frames of each of them
      {100, true, true, 0, 100, 150},
  };
  for (const Case& c : cases) {
    QelReadPlan plan;
    ASSERT_EQ(QelMakeReadPlan(Settings(c.maxFrames, c.fd, c.overlap, c.framesPerImage), &plan), 0u);
    EXPECT_EQ(plan.tdFrames, c.td) << c.maxFrames << " " << c.fd << c.overlap << " " << c.framesPerImage;
    EXPECT_EQ(plan.fdFrames, c.fdFrames) << c.maxFrames << " " << c.fd << c.overlap << " " << c.framesPerImage;
    EXPECT_EQ(plan.tdElements, uint64_t{64} * 256 * c.td);
    EXPECT_EQ(plan.fdElements, c.fd ? uint64_t{64} * 256 * c.fdFrames : 0);
  }
}

TEST(ReadPlan, ImagesOnlyWithTheCameraAndFramesPerImage) {
  QelReadSettings s = Settings(2, false, false, 0);
  s.maxImageBytes = 5000;
  QelReadPlan plan;
  ASSERT_EQ(QelMakeReadPlan(s, &plan), 0u);
  EXPECT_EQ(plan.imageBytes, 0u);
  EXPECT_EQ(plan.tdFrames, 2u);
  s.camera = true;  // frames per image 0: images are captured, not read with the frames
  ASSERT_EQ(QelMakeReadPlan(s, &plan), 0u);
  EXPECT_EQ(plan.tdFrames, 2u);
}

TEST(ReadPlan, TdShapeFollowsTheFrameOrder) {
  QelReadSettings s = Settings(1, true, false, 0);
  QelReadPlan plan;
  ASSERT_EQ(QelMakeReadPlan(s, &plan), 0u);
  EXPECT_EQ(plan.tdShape, (std::array<uint32_t, 2>{64, 256}));
  s.frameOrder = 1;
  ASSERT_EQ(QelMakeReadPlan(s, &plan), 0u);
  EXPECT_EQ(plan.tdShape, (std::array<uint32_t, 2>{256, 64}));
  EXPECT_EQ(plan.fdShape, (std::array<uint32_t, 2>{64, 256}));
}

TEST(ReadPlan, SizesBeyondWhatTheLibraryTakesAreRefused) {
  struct Case {
    uint32_t microphones, blockSize, maxFrames;
    bool fd;
    QelErrorCode code;
  };
  const Case cases[] = {
      {16384, 2048, 100, false, QEL_ERR_PARAM_OUT_OF_RANGE},  // 2^31 elements: wraps a 32-bit int
      {16384, 2048, 31, false, 0},                           // 0x3E000000 elements, just below the limit
      {16384, 2048, 32, false, QEL_ERR_PARAM_OUT_OF_RANGE},
      {0, 256, 1, false, QEL_ERR_PARAM_OUT_OF_RANGE},
      {64, 0, 1, false, QEL_ERR_PARAM_OUT_OF_RANGE},
      {16384, 2048, 22, true, QEL_ERR_PARAM_OUT_OF_RANGE},  // FD with overlap: 33 frames
  };
  for (const Case& c : cases) {
    QelReadSettings s = Settings(c.maxFrames, c.fd, c.fd, 0);
    s.microphones = c.microphones;
    s.blockSize = c.blockSize;
    QelReadPlan plan;
    EXPECT_EQ(QelMakeReadPlan(s, &plan), c.code) << c.microphones << " x " << c.blockSize << " x " << c.maxFrames;
  }
}

}  // namespace
