// The production video source: OpenCV's video capture on a camera index
// through the platform's video back end, V4L2 (cv::CAP_V4L2: index i is
// /dev/video<i>). Not OpenCV's default back-end search (cv::CAP_ANY): that
// tries every back end OpenCV was built with for each index, and the camera
// library among them keeps memory for every probe, so that the service grew
// with every device load.
//
// Indices from 100 up are refused: where the back end is left open OpenCV
// reads index / 100 * 100 as a back-end choice, and a camera id written by a
// client is to name a camera only. OpenCV's own failures (cv::Exception)
// become the failure results of the calls: not opened, no frame, 0, refused.
#pragma once

#include <opencv2/videoio.hpp>

#include "service/camera/video_source.h"

class QelOpenCvVideoSource final : public QelVideoSource {
 public:
  // Highest index that names a camera and not a back end.
  static constexpr uint32_t kMaxIndex = 99;

  QelOpenCvVideoSource();
  ~QelOpenCvVideoSource() override;

  bool Open(uint32_t index) override;
  bool IsOpened() const override;
  bool Read(cv::Mat& frame) override;
  double Get(int property) override;
  bool Set(int property, double value) override;
  void Release() override;

 private:
  cv::VideoCapture mCapture;
};
