/*
 * Draws the webcam test pattern and hands it out at a steady rate. Read waits for the due time
 * without holding the lock, then builds the frame under it from QelSimWebcamPixel, with a counter
 * that QelSimWebcamCounter can read back. Set changes the size that the next Read uses. Acquire
 * restarts the frame clock, so it belongs before the first Read of a source, and Release lets the
 * next source in.
 */
#include "sim/sim_camera.h"

#include <algorithm>
#include <cmath>

#include "common/runtime/qel_time.h"

namespace {

constexpr uint32_t kCellPixels = 8;
constexpr uint32_t kCounterBits = 32;

// Each width occurs once, so Set can choose a size by width alone. The smallest, 320, still holds
// the 256-pixel strip.
constexpr struct {
  uint32_t width, height;
} kSizes[] = {{1024, 768}, {800, 600}, {640, 480}, {320, 240}, {1280, 960}, {1600, 1200}, {2048, 1536}, {2592, 1944}};

bool InStrip(uint32_t x, uint32_t y) { return y < kCellPixels && x < kCellPixels * kCounterBits; }

}  // namespace

std::array<uint8_t, 3> QelSimWebcamPixel(uint32_t counter, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  if (InStrip(x, y)) {
    // Counter 5 has bits 0 and 2 set, so x from 0 to 7 and from 16 to 23 is white.
    const uint8_t level = (counter >> (x / kCellPixels)) & 1 ? 255 : 0;
    return {level, level, level};
  }
  // Dividing by the size less one lets the last column reach full blue: 639 * 255 / 639 = 255. A
  // size of 1 divides by 1, not by 0.
  const uint32_t w = width > 1 ? width - 1 : 1;
  const uint32_t h = height > 1 ? height - 1 : 1;
  return {static_cast<uint8_t>(x * 255 / w), static_cast<uint8_t>(y * 255 / h), static_cast<uint8_t>(counter * 8)};
}

uint32_t QelSimWebcamCounter(const QelSimVideoFrame& frame) {
  uint32_t counter = 0;
  // A frame without room for the strip, an empty one included, gives 0, the same answer as for the
  // first frame.
  if (frame.width < kCellPixels * kCounterBits || frame.height < kCellPixels) return 0;
  for (uint32_t bit = 0; bit < kCounterBits; ++bit) {
    // The centre pixel of the cell, green byte.
    const size_t at = (size_t{kCellPixels / 2} * frame.width + bit * kCellPixels + kCellPixels / 2) * 3 + 1;
    // For bit 1 at width 640 the index is (4 * 640 + 8 + 4) * 3 + 1 = 7717.
    if (frame.pixels[at] >= 128) counter |= 1u << bit;
  }
  return counter;
}

bool QelSimWebcamSizeSupported(uint32_t width, uint32_t height) {
  return std::any_of(std::begin(kSizes), std::end(kSizes),
                     [&](const auto& s) { return s.width == width && s.height == height; });
}

QelSimCamera::QelSimCamera(uint32_t width, uint32_t height, uint32_t fps)
    : mWidth(width), mHeight(height), mFps(fps) {
  // The size is replaced as a pair, so mWidth and mHeight together are an entry of kSizes from
  // here on.
  if (!QelSimWebcamSizeSupported(width, height)) {
    mWidth = 640;
    mHeight = 480;
  }
  // These are the ids that Set can store; an id outside this map is not added later.
  mProperties = {{QEL_SIM_CAP_BRIGHTNESS, 0},  {QEL_SIM_CAP_CONTRAST, 32}, {QEL_SIM_CAP_SATURATION, 64},
                 {QEL_SIM_CAP_HUE, 0},         {QEL_SIM_CAP_GAIN, 0},      {QEL_SIM_CAP_SHARPNESS, 3},
                 {QEL_SIM_CAP_GAMMA, 100}};
}

void QelSimCamera::SetPlugged(bool plugged) {
  std::lock_guard<std::mutex> lock(mLock);
  mPlugged = plugged;
}

bool QelSimCamera::Plugged() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mPlugged;
}

bool QelSimCamera::Acquire() {
  std::lock_guard<std::mutex> lock(mLock);
  if (!mPlugged || mInUse) return false;
  mInUse = true;
  // The first frame is due at once, whatever due time the previous source left.
  mNextFrameNs = GetTickCount64Ns();
  return true;
}

void QelSimCamera::Release() {
  std::lock_guard<std::mutex> lock(mLock);
  mInUse = false;
}

bool QelSimCamera::Read(QelSimVideoFrame& frame) {
  uint64_t dueNs = 0;
  {
    // Only the due time is read under the lock; sleeping with it held would block SetPlugged, Get
    // and Set meanwhile.
    std::lock_guard<std::mutex> lock(mLock);
    dueNs = mNextFrameNs;
  }
  if (mFps > 0) {
    const uint64_t now = GetTickCount64Ns();
    // Rounded up to whole milliseconds so that the sleep does not end early: 33.3 ms left becomes
    // 34.
    if (now < dueNs) SleepMs(static_cast<int>((dueNs - now + 999999) / 1000000));
  }

  std::lock_guard<std::mutex> lock(mLock);
  // Tested after the wait, so unplugging during the sleep fails this read, and no counter value is
  // used up.
  if (!mPlugged) {
    frame = {};
    return false;
  }
  // Frames keep their cadence; a reader that fell behind gets the next one
  // at once.
  if (mFps > 0) mNextFrameNs = std::max(dueNs + 1000000000u / mFps, GetTickCount64Ns());
  // The first frame shows 0, so FramesDelivered is one more than the counter last shown.
  const uint32_t counter = mCounter++;
  frame.width = mWidth;
  frame.height = mHeight;
  frame.pixels.resize(size_t{mWidth} * mHeight * 3);
  // Row by row: blue depends on x only, green on y only; then the strip.
  const uint32_t stripWidth = std::min(mWidth, kCellPixels * kCounterBits);
  std::vector<uint8_t> row(size_t{mWidth} * 3);
  for (uint32_t x = 0; x < mWidth; ++x) {
    // Row 8 is the first below the strip, so these samples are pattern colours even where x is
    // under 256.
    const auto p = QelSimWebcamPixel(counter, x, kCellPixels, mWidth, mHeight);
    row[3 * x] = p[0];
    row[3 * x + 2] = p[2];
  }
  for (uint32_t y = 0; y < mHeight; ++y) {
    // Column 256 lies just right of the strip, for the same reason.
    const uint8_t green = QelSimWebcamPixel(counter, kCellPixels * kCounterBits, y, mWidth, mHeight)[1];
    for (uint32_t x = 0; x < mWidth; ++x) row[3 * x + 1] = green;
    uint8_t* out = frame.pixels.data() + size_t{y} * mWidth * 3;
    std::copy(row.begin(), row.end(), out);
    if (y < kCellPixels) {
      for (uint32_t x = 0; x < stripWidth; ++x) {
        const auto p = QelSimWebcamPixel(counter, x, y, mWidth, mHeight);
        std::copy(p.begin(), p.end(), out + 3 * x);
      }
    }
  }
  return true;
}

double QelSimCamera::Get(int property) const {
  std::lock_guard<std::mutex> lock(mLock);
  switch (property) {
    case QEL_SIM_CAP_FRAME_WIDTH:
      return mWidth;
    case QEL_SIM_CAP_FRAME_HEIGHT:
      return mHeight;
    case QEL_SIM_CAP_FPS:
      return mFps;
    default: {
      auto it = mProperties.find(property);
      return it == mProperties.end() ? 0.0 : it->second;
    }
  }
}

bool QelSimCamera::Set(int property, double value) {
  std::lock_guard<std::mutex> lock(mLock);
  // Refused for all properties, so no NaN or infinity is ever stored.
  if (!std::isfinite(value)) return false;
  switch (property) {
    case QEL_SIM_CAP_FRAME_WIDTH:
      for (const auto& s : kSizes) {
        if (s.width == value) {
          mWidth = s.width;
          mHeight = s.height;
          return true;
        }
      }
      return false;
    case QEL_SIM_CAP_FRAME_HEIGHT:
      // The range test comes before the cast, which is undefined for a double outside uint32_t.
      // Nothing is stored: at width 640 a height of 480 is accepted and 600 refused.
      return value >= 0 && value <= 65535 && value == std::floor(value) &&
             QelSimWebcamSizeSupported(mWidth, static_cast<uint32_t>(value));
    default: {
      auto it = mProperties.find(property);
      // The frame rate ends here too and is refused, as mFps is fixed at construction.
      if (it == mProperties.end()) return false;
      it->second = value;
      return true;
    }
  }
}

uint32_t QelSimCamera::FramesDelivered() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mCounter;
}
