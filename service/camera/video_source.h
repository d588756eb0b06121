// QelVideoSource: the calls the imaging object makes of a video-capture
// device, and nothing more: open by camera index, read a frame, get and set a
// capture property, release. Frames are image matrices of 8-bit pixels,
// three channels in the order blue, green, red.
//
// One source per capture object; like a video-capture object it is used from
// one thread at a time (the imaging object's capture lock guarantees that).
// Property ids and values are OpenCV's (frame width 3, height 4,
// brightness 10, ...).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <opencv2/core/mat.hpp>

class QelVideoSource {
 public:
  virtual ~QelVideoSource() = default;

  // Releases a camera held, then opens the one at the index; true when the
  // capture is opened.
  virtual bool Open(uint32_t index) = 0;
  virtual bool IsOpened() const = 0;
  // The next frame; false (and an empty frame) when none came.
  virtual bool Read(cv::Mat& frame) = 0;
  // The camera's value of a property, 0 when closed or unknown.
  virtual double Get(int property) = 0;
  // False when closed or refused.
  virtual bool Set(int property, double value) = 0;
  virtual void Release() = 0;
};

// Makes one unopened source; called for every capture object the imaging
// object and the finder create.
using QelVideoSourceFactory = std::function<std::unique_ptr<QelVideoSource>()>;
