/*
 * Computes frame layouts and counts from its arguments alone and keeps no state. FramesToRead
 * sizes a read beforehand, while TransposeFrame and ConvertFftToInteger rewrite the words it
 * delivered. ImagesDue advances two counters that its caller keeps between calls.
 */
#include "api/exports/frame_arithmetic.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

void TransposeFrame(uint32_t* frame, uint32_t rows, uint32_t columns) {
  const uint64_t count = uint64_t{rows} * columns;
  if (count < 2 || rows == 1 || columns == 1) return;  // the order does not change
  // Reading from a copy is needed because in-place writes would overwrite words not yet moved.
  const std::vector<uint32_t> in(frame, frame + count);
  for (uint64_t r = 0; r < rows; ++r) {
    const uint32_t* row = in.data() + r * columns;
    for (uint64_t c = 0; c < columns; ++c) frame[c * rows + r] = row[c];
  }
}

void ConvertFftToInteger(float* values, uint32_t n, uint32_t scale) {
  constexpr float kTwoTo31 = 2147483648.0f;
  const auto divisor = static_cast<float>(scale);
  for (uint32_t i = 0; i < n; ++i) {
    const float v = values[i] / divisor;
    int32_t out;
    // NaN is tested by name: it fails both comparisons and would otherwise reach the undefined
    // cast.
    if (std::isnan(v) || v >= kTwoTo31) {
      out = std::numeric_limits<int32_t>::max();
    } else if (v < -kTwoTo31) {
      out = std::numeric_limits<int32_t>::min();
    } else {
      out = static_cast<int32_t>(v);  // in range: truncation toward zero
    }
    std::memcpy(&values[i], &out, sizeof out);
  }
}

uint32_t FramesToRead(const TQelReadFramesInfo& info, uint32_t size) {
  if (info.frameSize == 0) QelThrow(QEL_ERR_FRAME_SIZE);
  uint32_t frames = info.framesPerImage;
  if (frames == 0) frames = size / info.frameSize > 0 ? size / info.frameSize : 1;
  if (info.bufferFrames != 0) frames = info.bufferFrames;
  // A take count of 0 would ask for nothing on every read and leave the
  // stream unread until the service blocks: one frame is taken instead.
  if (info.skip != 0) frames = info.take > 0 ? info.take : 1;
  if (uint64_t{size} < uint64_t{info.frameSize} * frames) QelThrow(QEL_ERR_READ_BUFFER_SMALL);
  return frames;
}

uint32_t ImagesDue(uint32_t& counted, uint32_t& threshold, uint32_t framesPerImage, uint32_t frames) {
  // A step of 0 would never move the threshold, and the loop would not end.
  if (framesPerImage == 0) return 0;
  counted += frames;
  uint32_t due = 0;
  // From counted 0 and threshold 10 with step 10, 25 frames give 2 images and threshold 30.
  while (counted >= threshold) {
    ++due;
    threshold += framesPerImage;
  }
  return due;
}
