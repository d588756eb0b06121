// The production video source: OpenCV's video capture on a camera index with
// the default back end (cv::CAP_ANY).
//
// Indices from 100 up are refused: with the default back end OpenCV reads
// index / 100 * 100 as a back-end choice (200 is V4L2, 1200 FFmpeg, ...), so
// a camera id written by a client must not pick a back end. OpenCV's own
// failures (cv::Exception) become the failure results of the calls: not
// opened, no frame, 0, refused.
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
