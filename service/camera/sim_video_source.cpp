#include "service/camera/sim_video_source.h"

#include <limits>

bool QelSimVideoSource::Open(uint32_t index) {
  if (index > static_cast<uint32_t>(std::numeric_limits<int>::max())) {
    mWebcam.Release();
    return false;
  }
  return mWebcam.Open(static_cast<int>(index));
}

bool QelSimVideoSource::Read(cv::Mat& frame) {
  if (!mWebcam.Read(mFrame) || mFrame.Empty()) {
    frame.release();
    return false;
  }
  // The frame's own vector stays with the source; the matrix gets a copy.
  cv::Mat(static_cast<int>(mFrame.height), static_cast<int>(mFrame.width), CV_8UC3, mFrame.pixels.data())
      .copyTo(frame);
  return true;
}
