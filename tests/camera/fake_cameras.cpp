/*
 * Feeds synthetic camera frames to the code under test through sources that share one State, which
 * the test changes while other threads read. The factory and its sources hold that State by
 * shared_ptr, so they can outlive the FakeCameras object. Read() takes its settings and frame
 * number under the State's lock, then usually sleeps and draws without it. Picture() draws the
 * frame for a number, and PictureCounter() gets the number back from the strip at the top of a
 * received image.
 */
#include "tests/camera/fake_cameras.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "common/config/camera_resolution.h"
#include "sim/sim_camera.h"

namespace {

constexpr auto kGateWait = std::chrono::milliseconds(50);
constexpr int kStripCell = 8;
constexpr int kCounterBits = 32;

}  // namespace

// One device handle over the shared State. mOpen belongs to the handle and is read without the
// lock, so a single source must not be used by several threads at once.
class FakeCameras::Source final : public QelVideoSource {
 public:
  explicit Source(std::shared_ptr<State> state) : mState(std::move(state)) {}
  ~Source() override { Release(); }

  bool Open(uint32_t index) override {
    // Must come before the lock is taken: Release() locks the same non-recursive mutex. It also
    // keeps openNow right when an open source is opened again.
    Release();
    std::lock_guard<std::mutex> lock(mState->lock);
    // Recorded before the index is checked, so Probed() lists failed attempts and repeats too, in
    // order.
    mState->probed.push_back(index);
    if (mState->indices.count(index) == 0) return false;
    mOpen = true;
    ++mState->openNow;
    return true;
  }
  bool IsOpened() const override { return mOpen; }

  bool Read(cv::Mat& frame) override {
    if (!mOpen) {
      frame.release();
      return false;
    }
    uint32_t counter = 0, width = 0, height = 0;
    int channels = 3, delayMs = 0;
    cv::Mat picture;
    {
      std::unique_lock<std::mutex> lock(mState->lock);
      // Counted before the failure and hold checks, so a test can see that a read is under way
      // while FramesTaken() has not moved.
      ++mState->begun;
      if (mState->readsFail) {
        frame.release();
        return false;
      }
      if (mState->held) {
        // The wait gives up the lock, which lets AllowFrames() and FreeRun() in. Without a permit
        // after 50 ms the read fails and uses up no frame number.
        mState->gate.wait_for(lock, kGateWait, [&] { return !mState->held || mState->permits > 0; });
        if (mState->held && mState->permits == 0) {
          frame.release();
          return false;
        }
        // FreeRun() may have ended the hold during the wait, with permits still at 0; no permit is
        // taken then.
        if (mState->held) --mState->permits;
      }
      // The frame gets the count from before it: with FramesTaken() at 5, this picture carries 5
      // and the count becomes 6. A moving picture numbered at least an earlier FramesTaken() was
      // therefore taken after that call.
      counter = mState->taken++;
      width = mState->width;
      height = mState->height;
      channels = mState->channels;
      delayMs = mState->delayMs;
      if (mState->still) {
        cv::Mat& still = mState->stillPicture;
        // The still picture has counter 0 and is redrawn only when the size changes, which spares
        // large frames the cost of drawing.
        if (still.cols != static_cast<int>(width) || still.rows != static_cast<int>(height))
          still = Picture(0, width, height);
        if (channels == 3 && delayMs == 0) {
          still.copyTo(frame);
          return true;
        }
        // Shares the cached pixels without copying. A later size change assigns a new Mat to the
        // cache, so this reference stays valid once the lock is gone.
        picture = still;
      }
    }
    // The exposure of the fake camera.
    if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    if (picture.empty()) picture = Picture(counter, width, height);
    switch (channels) {
      case 1:
        cv::cvtColor(picture, frame, cv::COLOR_BGR2GRAY);
        break;
      case 2: {
        std::vector<cv::Mat> planes;
        cv::split(picture, planes);
        // Drops red and leaves blue and green, a channel count that a BGR to grey conversion
        // rejects.
        planes.pop_back();
        cv::merge(planes, frame);
        break;
      }
      case 4:
        cv::cvtColor(picture, frame, cv::COLOR_BGR2BGRA);
        break;
      default:
        picture.copyTo(frame);
    }
    return true;
  }

  double Get(int property) override {
    if (!mOpen) return 0.0;
    std::lock_guard<std::mutex> lock(mState->lock);
    if (property == QEL_SIM_CAP_FRAME_WIDTH) return mState->width;
    if (property == QEL_SIM_CAP_FRAME_HEIGHT) return mState->height;
    const auto it = mState->properties.find(property);
    // An unknown property reads as 0.0, the same as a known one set to 0; only Set() tells them
    // apart, by returning false.
    return it == mState->properties.end() ? 0.0 : it->second;
  }

  bool Set(int property, double value) override {
    if (!mOpen) return false;
    std::lock_guard<std::mutex> lock(mState->lock);
    if (property == QEL_SIM_CAP_FRAME_WIDTH) {
      // Width alone selects the whole size, from the first accepted pair that has it; setting the
      // height afterwards only confirms it. With 640 x 480 accepted, width 640 sets both, then
      // height 480 succeeds and height 600 fails without changing anything.
      for (const auto& [w, h] : mState->accepted) {
        if (w == value) {
          mState->width = w;
          mState->height = h;
          return true;
        }
      }
      return false;
    }
    if (property == QEL_SIM_CAP_FRAME_HEIGHT) return value == mState->height;
    const auto it = mState->properties.find(property);
    if (it == mState->properties.end()) return false;
    it->second = value;
    return true;
  }

  void Release() override {
    // Makes repeated calls harmless, so openNow falls once per successful Open() even when the
    // destructor follows an explicit release.
    if (!mOpen) return;
    mOpen = false;
    std::lock_guard<std::mutex> lock(mState->lock);
    --mState->openNow;
  }

 private:
  std::shared_ptr<State> mState;
  bool mOpen = false;
};

FakeCameras::FakeCameras() : mState(std::make_shared<State>()) {
  for (const auto& r : QEL_CAMERA_RESOLUTIONS) mState->accepted.emplace_back(r.width, r.height);
  mState->properties = {{QEL_SIM_CAP_BRIGHTNESS, 0}, {QEL_SIM_CAP_CONTRAST, 32}, {QEL_SIM_CAP_SATURATION, 64},
                        {QEL_SIM_CAP_HUE, 0},        {QEL_SIM_CAP_GAIN, 0},      {QEL_SIM_CAP_SHARPNESS, 3},
                        {QEL_SIM_CAP_GAMMA, 100}};
}

QelVideoSourceFactory FakeCameras::Factory() {
  return [state = mState] { return std::make_unique<Source>(state); };
}

void FakeCameras::SetIndices(std::set<uint32_t> indices) {
  std::lock_guard<std::mutex> lock(mState->lock);
  mState->indices = std::move(indices);
}

// Not checked against the accepted sizes, and it takes effect on sources already open, from their
// next frame.
void FakeCameras::SetSize(uint32_t width, uint32_t height) {
  std::lock_guard<std::mutex> lock(mState->lock);
  mState->width = width;
  mState->height = height;
}

void FakeCameras::SetAcceptedSizes(std::vector<std::pair<uint32_t, uint32_t>> sizes) {
  std::lock_guard<std::mutex> lock(mState->lock);
  mState->accepted = std::move(sizes);
}

void FakeCameras::SetReadDelayMs(int ms) {
  std::lock_guard<std::mutex> lock(mState->lock);
  mState->delayMs = ms;
}

void FakeCameras::SetReadsFail(bool fail) {
  std::lock_guard<std::mutex> lock(mState->lock);
  mState->readsFail = fail;
}

void FakeCameras::SetChannels(int channels) {
  std::lock_guard<std::mutex> lock(mState->lock);
  mState->channels = channels;
}

void FakeCameras::SetStill(bool still) {
  std::lock_guard<std::mutex> lock(mState->lock);
  mState->still = still;
}

void FakeCameras::HoldFrames() {
  std::lock_guard<std::mutex> lock(mState->lock);
  mState->held = true;
  // Permits left from before do not carry over, so AllowFrames() must follow HoldFrames(), not
  // precede it.
  mState->permits = 0;
}

void FakeCameras::AllowFrames(uint32_t n) {
  {
    std::lock_guard<std::mutex> lock(mState->lock);
    mState->permits += n;
  }
  mState->gate.notify_all();
}

void FakeCameras::FreeRun() {
  {
    std::lock_guard<std::mutex> lock(mState->lock);
    mState->held = false;
    // Also ends a failure set by SetReadsFail(), so reads succeed again whichever way they were
    // stopped.
    mState->readsFail = false;
  }
  mState->gate.notify_all();
}

std::vector<uint32_t> FakeCameras::Probed() const {
  std::lock_guard<std::mutex> lock(mState->lock);
  return mState->probed;
}

uint32_t FakeCameras::OpenNow() const {
  std::lock_guard<std::mutex> lock(mState->lock);
  return mState->openNow;
}

uint32_t FakeCameras::FramesTaken() const {
  std::lock_guard<std::mutex> lock(mState->lock);
  return mState->taken;
}

uint32_t FakeCameras::ReadsBegun() const {
  std::lock_guard<std::mutex> lock(mState->lock);
  return mState->begun;
}

double FakeCameras::Property(int id) const {
  std::lock_guard<std::mutex> lock(mState->lock);
  const auto it = mState->properties.find(id);
  return it == mState->properties.end() ? 0.0 : it->second;
}

cv::Mat FakeCameras::Picture(uint32_t counter, uint32_t width, uint32_t height) {
  cv::Mat picture(static_cast<int>(height), static_cast<int>(width), CV_8UC3);
  // Outside the counter strip blue depends on x alone and green on y alone:
  // one row of the pattern, its green set per row, then the strip.
  const uint32_t stripRows = kStripCell;
  // 32 cells of 8 pixels: the strip covers x 0 to 255 in the top 8 rows.
  const uint32_t stripWidth = static_cast<uint32_t>(kStripCell * kCounterBits);
  std::vector<cv::Vec3b> row(width);
  for (uint32_t x = 0; x < width; ++x) {
    // Sampled on the first row below the strip, so that the counter cells do not leak into the
    // pattern. Sampling by row and column takes 640 + 480 + 256 * 8 = 3168 pixel calls for 640 x
    // 480 instead of 307200.
    const auto p = QelSimWebcamPixel(counter, x, stripRows, width, height);
    row[x] = cv::Vec3b(p[0], p[1], p[2]);
  }
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t green = QelSimWebcamPixel(counter, stripWidth, y, width, height)[1];
    auto* out = picture.ptr<cv::Vec3b>(static_cast<int>(y));
    for (uint32_t x = 0; x < width; ++x) out[x] = cv::Vec3b(row[x][0], green, row[x][2]);
    if (y < stripRows) {
      // A picture narrower than 256 pixels gets only the part of the strip that fits.
      for (uint32_t x = 0; x < std::min(width, stripWidth); ++x) {
        const auto p = QelSimWebcamPixel(counter, x, y, width, height);
        out[x] = cv::Vec3b(p[0], p[1], p[2]);
      }
    }
  }
  return picture;
}

uint32_t PictureCounter(const cv::Mat& image) {
  uint32_t counter = 0;
  // Too small for the whole strip: the result is 0, which a caller cannot tell from a real counter
  // of 0.
  if (image.cols < kStripCell * kCounterBits || image.rows < kStripCell) return 0;
  for (int bit = 0; bit < kCounterBits; ++bit) {
    // The centre of the cell; in a colour picture its green byte.
    const uint8_t* pixel = image.ptr<uint8_t>(kStripCell / 2) + (bit * kStripCell + kStripCell / 2) * image.elemSize();
    const uint8_t level = image.channels() >= 3 ? pixel[1] : pixel[0];
    // The leftmost cell is the lowest bit: bright cells 0 and 2 alone give 5. Comparing with the
    // middle level tolerates the small changes of lossy compression.
    if (level >= 128) counter |= 1u << bit;
  }
  return counter;
}
