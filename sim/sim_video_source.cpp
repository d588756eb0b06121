/*
 * Adapts the simulated webcam to the service's video source interface, copying each frame into the
 * caller's matrix, and tells whether a backend has cameras to serve.
 */
#include "sim/sim_video_source.h"

#include <limits>
#include <memory>

#include "platform/ftdi/ft_backend.h"
#include "sim/sim_ft_backend.h"

bool QelSimVideoSource::Open(uint32_t index) {
  // A larger index would not survive the cast to int. The held camera is released here too, as a
  // failed open leaves the source closed.
  if (index > static_cast<uint32_t>(std::numeric_limits<int>::max())) {
    mWebcam.Release();
    return false;
  }
  return mWebcam.Open(static_cast<int>(index));
}

bool QelSimVideoSource::Read(cv::Mat& frame) {
  if (!mWebcam.Read(mFrame) || mFrame.Empty()) {
    // A failed read leaves the caller no stale image.
    frame.release();
    return false;
  }
  // The frame's own vector stays with the source; the matrix gets a copy.
  cv::Mat(static_cast<int>(mFrame.height), static_cast<int>(mFrame.width), CV_8UC3, mFrame.pixels.data())
      .copyTo(frame);
  return true;
}

bool QelSimVideoServes(QelFtBackend& backend) {
  auto* sim = dynamic_cast<QelSimFtBackend*>(&backend);
  if (sim == nullptr) return false;
  for (size_t i = 0; i < sim->DeviceCount(); ++i) {
    if (sim->Device(i).Config().camera) return true;
  }
  return false;
}

QelVideoSourceFactory QelSimVideoSources() {
  return [] { return std::make_unique<QelSimVideoSource>(); };
}
