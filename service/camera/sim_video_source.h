// A video source over the simulated webcams of the process's FTDI backend:
// index i is the i-th plugged simulated device that has a camera. Its frames
// are copied into 8-bit three-channel image matrices (blue, green, red), the
// layout they already have.
#pragma once

#include "service/camera/video_source.h"
#include "sim/sim_webcam.h"

class QelSimVideoSource final : public QelVideoSource {
 public:
  QelSimVideoSource() = default;

  bool Open(uint32_t index) override;
  bool IsOpened() const override { return mWebcam.IsOpened(); }
  bool Read(cv::Mat& frame) override;
  double Get(int property) override { return mWebcam.Get(property); }
  bool Set(int property, double value) override { return mWebcam.Set(property, value); }
  void Release() override { mWebcam.Release(); }

 private:
  QelSimWebcam mWebcam;
  QelSimVideoFrame mFrame;
};
