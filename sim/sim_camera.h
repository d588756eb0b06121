// The webcam of a simulated device: what the computer's video-capture layer
// would show for it. It delivers BGR frames of a test pattern that carries a
// frame counter, at its frame rate, in one of the sizes of the camera
// resolution codes, and keeps the image properties it is given. It is shared
// by its device (which plugs and unplugs it) and the video source that has it
// open (QelSimWebcam), so it carries its own lock.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

// One frame: rows top to bottom, pixels left to right, 3 bytes each (blue,
// green, red), the layout of an 8-bit three-channel image matrix.
struct QelSimVideoFrame {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;

  bool Empty() const { return pixels.empty(); }
};

// Video-capture property ids the camera answers (OpenCV's numbers).
enum : int {
  QEL_SIM_CAP_FRAME_WIDTH = 3,
  QEL_SIM_CAP_FRAME_HEIGHT = 4,
  QEL_SIM_CAP_FPS = 5,
  QEL_SIM_CAP_BRIGHTNESS = 10,
  QEL_SIM_CAP_CONTRAST = 11,
  QEL_SIM_CAP_SATURATION = 12,
  QEL_SIM_CAP_HUE = 13,
  QEL_SIM_CAP_GAIN = 14,
  QEL_SIM_CAP_SHARPNESS = 20,
  QEL_SIM_CAP_GAMMA = 22,
};

// The test pattern: a strip of 32 cells of 8 x 8 pixels in the top-left
// corner shows the frame counter, bit i in cell i (white set, black clear);
// elsewhere blue rises from left to right, green from top to bottom, and red
// is (counter x 8) mod 256.
std::array<uint8_t, 3> QelSimWebcamPixel(uint32_t counter, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
// The counter a frame's strip shows (frames at least 256 pixels wide).
uint32_t QelSimWebcamCounter(const QelSimVideoFrame& frame);
// True for a size the camera delivers: 1024x768, 800x600, 640x480, 320x240,
// 1280x960, 1600x1200, 2048x1536, 2592x1944.
bool QelSimWebcamSizeSupported(uint32_t width, uint32_t height);

class QelSimCamera {
 public:
  // fps 0: a frame at every read, without waiting.
  QelSimCamera(uint32_t width, uint32_t height, uint32_t fps);
  QelSimCamera(const QelSimCamera&) = delete;
  QelSimCamera& operator=(const QelSimCamera&) = delete;

  // Unplugged with its device: reads fail until it is plugged in again.
  void SetPlugged(bool plugged);
  bool Plugged() const;

  // One video source has the camera open at a time.
  bool Acquire();
  void Release();

  // Waits for the next frame time (process clock) and delivers the next
  // frame; false with an empty frame when unplugged.
  bool Read(QelSimVideoFrame& frame);
  // Width, height, frame rate and the image properties; 0 for others.
  double Get(int property) const;
  // A width picks the supported size with that width, a height must match
  // the current width; image properties are kept as given. False when the
  // value is refused or the property unknown.
  bool Set(int property, double value);
  uint32_t FramesDelivered() const;

 private:
  mutable std::mutex mLock;
  bool mPlugged = true;
  bool mInUse = false;
  uint32_t mWidth;
  uint32_t mHeight;
  const uint32_t mFps;
  uint32_t mCounter = 0;
  uint64_t mNextFrameNs = 0;
  std::map<int, double> mProperties;
};
