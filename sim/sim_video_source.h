// The simulated webcams as a video source of the service's cameras: index i
// is the i-th plugged simulated device that has a camera. Frames are copied
// into 8-bit three-channel image matrices (blue, green, red), the layout
// they already have.
//
// The simulator registers this source as the video back end "sim"
// (sim_video_registration.cpp): it serves the process's cameras when the
// process's FTDI backend is the simulated hardware and one of its devices is
// configured with a camera.
#pragma once

#include "service/camera/video_source.h"
#include "sim/sim_webcam.h"

class QelFtBackend;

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

// True when the FTDI backend is the simulated hardware and one of its
// devices is configured with a camera. The configuration counts, not what
// is plugged in now: a camera comes and goes with its device.
bool QelSimVideoServes(QelFtBackend& backend);

// Sources over the simulated webcams of the process's FTDI backend.
QelVideoSourceFactory QelSimVideoSources();
