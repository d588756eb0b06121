// Fake video sources for the imaging tests: a set of cameras at chosen
// indices, all showing one picture source that the test steers. Frames carry
// the simulated webcam's test pattern (sim/sim_camera.h), so that a test
// reads the frame counter from a received image and knows every pixel a
// lossless image must hold.
//
// The test steers, from its own thread while the capture thread reads:
// which indices open, the frame size and the sizes a width may switch to,
// a delay per read (the camera's exposure), reads that never succeed, the
// frame's channel count, a still picture, a property store, and a gate that lets frames
// through one by one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "service/camera/video_source.h"

class FakeCameras {
 public:
  // One camera at index 0, 640 x 480, every resolution size accepted.
  FakeCameras();

  QelVideoSourceFactory Factory();

  void SetIndices(std::set<uint32_t> indices);
  // The size frames have from now on.
  void SetSize(uint32_t width, uint32_t height);
  // Sizes a width may switch to (a height must match the current one).
  void SetAcceptedSizes(std::vector<std::pair<uint32_t, uint32_t>> sizes);
  void SetReadDelayMs(int ms);
  void SetReadsFail(bool fail);
  // Channels of a frame: 1 grey, 2 (blue and green only), 3 BGR, 4 BGRA.
  void SetChannels(int channels);
  // Still: every frame is the picture of counter 0, made once per size, so
  // that large frames cost a copy and not a drawing.
  void SetStill(bool still);
  // Held: a read waits up to 50 ms for a frame to be let through and
  // otherwise comes back empty. FreeRun ends holding.
  void HoldFrames();
  void AllowFrames(uint32_t n);
  void FreeRun();

  // Indices that Open was called with, in order.
  std::vector<uint32_t> Probed() const;
  // Sources open now.
  uint32_t OpenNow() const;
  // Frames taken so far; the next frame carries this counter.
  uint32_t FramesTaken() const;
  // Reads begun so far, those that gave no frame included.
  uint32_t ReadsBegun() const;
  double Property(int id) const;

  // The BGR picture of frame `counter` at a size.
  static cv::Mat Picture(uint32_t counter, uint32_t width, uint32_t height);

 private:
  class Source;
  struct State {
    mutable std::mutex lock;
    std::condition_variable gate;
    std::set<uint32_t> indices{0};
    uint32_t width = 640;
    uint32_t height = 480;
    std::vector<std::pair<uint32_t, uint32_t>> accepted;
    int delayMs = 0;
    bool readsFail = false;
    int channels = 3;
    bool still = false;
    cv::Mat stillPicture;
    bool held = false;
    uint32_t permits = 0;
    std::vector<uint32_t> probed;
    uint32_t openNow = 0;
    uint32_t taken = 0;
    uint32_t begun = 0;
    std::map<int, double> properties;
  };
  std::shared_ptr<State> mState;
};

// The counter that the strip of a received picture shows (colour or grey,
// at least 256 pixels wide).
uint32_t PictureCounter(const cv::Mat& image);
