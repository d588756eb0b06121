/*
 * Forwards to one cv::VideoCapture and turns a cv::Exception into an ordinary failure result.
 * Open, Read and Release log the exception's text, while IsOpened, Get and Set swallow it. Open
 * releases first, so a source holds at most one camera.
 */
#include "service/camera/opencv_video_source.h"

#include <mutex>

#include <opencv2/core/utils/logger.hpp>

#include "common/runtime/log.h"

namespace {

// OpenCV writes a warning to stderr for every index where it finds no
// camera; probing ten indices would flood the service's output. Its errors
// still show.
void QuietOpenCvProbing() {
  static std::once_flag once;
  // The level is process-wide, so it is set once and not at each construction.
  std::call_once(once, [] { cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR); });
}

}  // namespace

QelOpenCvVideoSource::QelOpenCvVideoSource() { QuietOpenCvProbing(); }

QelOpenCvVideoSource::~QelOpenCvVideoSource() { Release(); }

bool QelOpenCvVideoSource::Open(uint32_t index) {
  Release();
  // Checked after the release, so a refused index such as 100 still closes the camera held before.
  if (index > kMaxIndex) return false;
  try {
    return mCapture.open(static_cast<int>(index), cv::CAP_V4L2) && mCapture.isOpened();
  } catch (const cv::Exception& e) {
    LogErrorMessage("Video capture cannot be opened:", e.what());
    return false;
  }
}

bool QelOpenCvVideoSource::IsOpened() const {
  try {
    return mCapture.isOpened();
  } catch (const cv::Exception&) {
    return false;
  }
}

bool QelOpenCvVideoSource::Read(cv::Mat& frame) {
  try {
    if (mCapture.read(frame) && !frame.empty()) return true;
  } catch (const cv::Exception& e) {
    LogErrorMessage("Video capture read failed:", e.what());
  }
  // A failed read, an empty frame and an exception all end here, so no earlier picture stays in
  // the caller's matrix.
  frame.release();
  return false;
}

double QelOpenCvVideoSource::Get(int property) {
  try {
    return mCapture.get(property);
  } catch (const cv::Exception&) {
    return 0.0;
  }
}

bool QelOpenCvVideoSource::Set(int property, double value) {
  try {
    return mCapture.set(property, value);
  } catch (const cv::Exception&) {
    return false;
  }
}

void QelOpenCvVideoSource::Release() {
  try {
    mCapture.release();
  } catch (const cv::Exception& e) {
    LogErrorMessage("Video capture release failed:", e.what());
  }
}
