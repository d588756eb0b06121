#include "service/camera/imaging.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <utility>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "common/config/register_map.h"
#include "common/runtime/log.h"
#include "common/runtime/qel_time.h"
#include "common/runtime/status_bits.h"
#include "common/config/camera_resolution.h"
#include "service/camera/random_tiles.h"
#include "service/client/service_dll_interface.h"
#include "service/logs/datalog_collection.h"

namespace {

constexpr uint32_t kJpegQualityMax = 100;
constexpr uint32_t kPngCompressionMax = 9;

// A frame size or a property value as a pixel count: truncated, and 0 for
// what no image can have (negative, not a number, beyond an int).
uint32_t PixelCount(double value) {
  if (!std::isfinite(value) || value < 0 || value > std::numeric_limits<int>::max()) return 0;
  return static_cast<uint32_t>(value);
}

// Runs an OpenCV step of the imaging object; OpenCV's exceptions and an
// allocation failure become an Error entry and false, so that nothing thrown
// by the library leaves the capture thread or turns a worker call into an
// unexpected failure.
template <typename Step>
bool Guarded(const char* what, Step&& step) {
  try {
    return std::forward<Step>(step)();
  } catch (const cv::Exception& e) {
    LogErrorMessage(what, e.what());
  } catch (const std::exception& e) {
    LogErrorMessage(what, e.what());
  } catch (...) {
    LogErrorMessage(what, "unknown failure");
  }
  return false;
}

}  // namespace

QelImaging::QelImaging(QelServiceDllInterface& service, QelDatalogCollection& logs, QelStatusWord& status,
                       QelVideoSourceFactory sources, std::function<void()> beforeWait)
    : mService(service),
      mLogs(logs),
      mStatus(status),
      mSources(std::move(sources)),
      mFinder(mSources),
      mBeforeWait(std::move(beforeWait)),
      mEncoder(EncoderOf(QEL_IMAGE_FORMAT_JPEG)),
      mRandom(static_cast<std::mt19937::result_type>(GetTickCount64Ns())) {
  {
    std::lock_guard<std::mutex> lock(mCaptureLock);
    ReleaseCameraLocked();
  }
  ReplaceImageBuffer(0);
  mBusy.store(false);
  mCaptureThread = std::thread(&QelImaging::CaptureThread, this);
  LogStatusMessage("Imaging ctor: Clearing QEL_STATUS_CAMERA");
  mStatus.ClearBits(QEL_STATUS_CAMERA);
}

QelImaging::~QelImaging() {
  {
    std::lock_guard<std::mutex> lock(mRequestLock);
    mbExitRequest = true;
  }
  mCaptureCondition.notify_all();
  mCaptureThread.join();
  {
    std::lock_guard<std::mutex> lock(mCaptureLock);
    ReleaseCameraLocked();
  }
  ReplaceImageBuffer(0);
}

bool QelImaging::EnableCamera(bool on) {
  LogStatusMessage("EnableCamera: Clearing QEL_STATUS_CAMERA");
  mStatus.ClearBits(QEL_STATUS_CAMERA);
  if (!on) {
    ReleaseCamera();
    return true;
  }
  LogTraceMessage("Enabling camera");
  if (mCameraId == QEL_CAMERA_ID_NONE) {
    mCameraId = mFinder.Find();
    if (mCameraId == QEL_CAMERA_ID_NONE) return false;
  }
  const bool opened = SetCameraId(mCameraId);
  if (opened) {
    LogStatusMessage("EnableCamera: Setting QEL_STATUS_CAMERA");
    mStatus.SetBits(QEL_STATUS_CAMERA);
  }
  return opened;
}

bool QelImaging::SetCameraId(uint32_t id) {
  std::lock_guard<std::mutex> lock(mCaptureLock);
  mCameraId = id;
  ReleaseCameraLocked();
  if (id == QEL_CAMERA_ID_NONE) return true;

  mCameraOpen.store(true);
  const bool opened = Guarded("Camera cannot be opened:", [&] {
    mCapture = mSources();
    return mCapture && mCapture->Open(id) && mCapture->IsOpened();
  });
  if (opened && FetchImageLocked()) {
    // The size of the frame as the camera delivered it.
    mWidth = static_cast<uint32_t>(mFrame.cols);
    mHeight = static_cast<uint32_t>(mFrame.rows);
    UpdateExtentsLocked();
    InitializeCalibrationLocked();
    return true;
  }
  mCameraId = QEL_CAMERA_ID_NONE;
  ReleaseCameraLocked();
  return false;
}

void QelImaging::ReleaseCamera() {
  std::lock_guard<std::mutex> lock(mCaptureLock);
  ReleaseCameraLocked();
}

void QelImaging::ReleaseCameraLocked() {
  LogStatusMessage("ReleaseCamera: Clearing QEL_STATUS_CAMERA");
  mStatus.ClearBits(QEL_STATUS_CAMERA);
  if (mCapture) {
    LogInfoMessage("Releasing camera");
    mCapture->Release();
    mCapture.reset();
  }
  mCameraOpen.store(false);
  mWidth = 0;
  mHeight = 0;
}

void QelImaging::SetResolution(uint32_t code) {
  const auto resolution = QelCameraResolutionOfCode(code);
  if (!resolution) QelThrow(QEL_ERR_CAMERA_RESOLUTION_CODE);
  std::lock_guard<std::mutex> lock(mCaptureLock);
  mWidth = resolution->width;
  mHeight = resolution->height;
  UpdateResolutionLocked();
  InitializeCalibrationLocked();
  UpdateExtentsLocked();
  // A camera that keeps another size: the maps are made for the size its
  // frames have, since a map is applied only to a frame of its own size.
  if (mCapture && (mWidth != resolution->width || mHeight != resolution->height)) InitializeCalibrationLocked();
}

void QelImaging::SetFormat(uint32_t code) {
  const Encoder encoder = EncoderOf(code);
  if (encoder == nullptr) QelThrow(QEL_ERR_CAMERA_FORMAT_CODE);
  std::lock_guard<std::mutex> lock(mCaptureLock);
  mEncoder = encoder;
  mFormat = code;
  UpdateExtentsLocked();
}

void QelImaging::SetCompression(uint32_t format, uint32_t value) {
  if ((format == QEL_IMAGE_FORMAT_JPEG && value > kJpegQualityMax) ||
      (format == QEL_IMAGE_FORMAT_PNG && value > kPngCompressionMax)) {
    QelThrow(QEL_ERR_PARAM_OUT_OF_RANGE);
  }
  std::lock_guard<std::mutex> lock(mCaptureLock);
  if (format == QEL_IMAGE_FORMAT_JPEG) mJpegQuality = value;
  if (format == QEL_IMAGE_FORMAT_PNG) mPngCompression = value;
  UpdateExtentsLocked();
}

void QelImaging::SetColorMode(uint32_t mode) {
  if (mode != QEL_COLOR_MODE_COLOR && mode != QEL_COLOR_MODE_GREY) QelThrow(QEL_ERR_CAMERA_COLOR_MODE);
  std::lock_guard<std::mutex> lock(mCaptureLock);
  mColorMode = mode;
  UpdateExtentsLocked();
}

void QelImaging::GetExtents(uint32_t* width, uint32_t* height, uint32_t* maxBytes) const {
  if (mCameraId == QEL_CAMERA_ID_NONE) {
    *width = *height = *maxBytes = 0;
    return;
  }
  *width = mWidth;
  *height = mHeight;
  *maxBytes = mMaxImageBytes;
}

void QelImaging::GetProperties(uint32_t* resolutionCode, uint32_t* format, uint32_t* colourMode,
                               uint32_t* jpegQuality, uint32_t* pngCompression) {
  *resolutionCode = *format = *colourMode = *jpegQuality = *pngCompression = 0xFFFF;
  if (mCameraId == QEL_CAMERA_ID_NONE) return;
  std::lock_guard<std::mutex> lock(mCaptureLock);
  *format = mFormat;
  *colourMode = mColorMode;
  *jpegQuality = mJpegQuality;
  *pngCompression = mPngCompression;
  // A closed camera reports no size: the code stays unknown, without an
  // Error entry, and the stored size stays 0 x 0.
  if (!mCapture) return;
  mWidth = PixelCount(mCapture->Get(cv::CAP_PROP_FRAME_WIDTH));
  mHeight = PixelCount(mCapture->Get(cv::CAP_PROP_FRAME_HEIGHT));
  *resolutionCode = QelCameraResolutionCodeOfWidth(mWidth);
  if (*resolutionCode == QEL_CAMERA_RESOLUTION_UNKNOWN)
    LogErrorMessage("Unknown resolution. Width, height reported as: ", mWidth, mHeight);
}

double QelImaging::GetOpenCvPropertyValue(uint32_t property) {
  std::lock_guard<std::mutex> lock(mCaptureLock);
  if (!mCapture) return static_cast<double>(QEL_CAMERA_PROPERTY_UNSET);
  return mCapture->Get(static_cast<int>(property));
}

void QelImaging::SetOpenCvPropertyValue(uint32_t property, double value) {
  std::lock_guard<std::mutex> lock(mCaptureLock);
  if (mCapture && mCapture->IsOpened()) mCapture->Set(static_cast<int>(property), value);
}

void QelImaging::UpdateCalibration(const double* values, uint32_t count) {
  constexpr uint32_t kMatrixValues = 9;
  if (values == nullptr || count <= kMatrixValues) return;
  std::lock_guard<std::mutex> lock(mCaptureLock);
  mCameraMatrix = cv::Mat(3, 3, CV_64F, const_cast<double*>(values)).clone();
  mDistortion = cv::Mat(1, static_cast<int>(count - kMatrixValues), CV_64F, const_cast<double*>(values + kMatrixValues))
                    .clone();
  InitializeCalibrationLocked();
}

void QelImaging::EnableCalibration(bool on) {
  std::lock_guard<std::mutex> lock(mCaptureLock);
  mUndistort = on && mMapsValid;
}

void QelImaging::EnableLibAv(uint32_t) { QelThrow(QEL_ERR_CAMERA_LIBAV); }

void QelImaging::SeedSizeEstimate(uint32_t seed) {
  std::lock_guard<std::mutex> lock(mCaptureLock);
  mRandom.seed(seed);
}

// --- Capture --------------------------------------------------------------

void QelImaging::CaptureThread() {
  for (;;) {
    mBusy.store(false);
    if (mBeforeWait) mBeforeWait();
    {
      // The flags are tested under the request lock before the wait: a
      // request set while the thread fetched or came here is seen now, a
      // later one wakes the wait.
      std::unique_lock<std::mutex> lock(mRequestLock);
      mCaptureCondition.wait(lock, [this] { return mbCaptureRequest || mbExitRequest; });
      if (mbExitRequest) return;
      mbCaptureRequest = false;
      mBusy.store(true);
    }
    std::lock_guard<std::mutex> lock(mCaptureLock);
    if (FetchImageLocked()) mReady.store(true);
  }
}

void QelImaging::RequestCapture() {
  {
    std::lock_guard<std::mutex> lock(mRequestLock);
    mbCaptureRequest = true;
  }
  mCaptureCondition.notify_one();
}

uint32_t QelImaging::CaptureImageAsync() {
  if (!mCameraOpen.load()) return 0;
  // One deadline for both passes. The first pass may end on a capture that
  // was running before the request; the second one's capture began after it.
  const uint64_t deadline = GetTickCount64Ms() + kAsyncLimitMs;
  for (int pass = 0; pass < 2; ++pass) {
    mReady.store(false);
    bool seen = false;
    while (!seen && GetTickCount64Ms() < deadline) {
      if (!mBusy.load()) RequestCapture();
      SleepMs(kAsyncPollMs);
      seen = mReady.load();
    }
    if (!seen) return 0;
  }
  std::lock_guard<std::mutex> lock(mImageLock);
  return WriteImage(mBuffer.get(), mImageLength, true);
}

uint32_t QelImaging::CaptureImageSync() {
  if (!mCameraOpen.load()) return 0;
  if (!mBusy.load()) RequestCapture();
  std::lock_guard<std::mutex> lock(mImageLock);
  try {
    // Queued: a client that reads no images must not hold the worker, and
    // with it the device's data, on the image channel.
    return WriteImage(mBuffer.get(), mImageLength, false);
  } catch (QelErrorCode code) {
    // The channel writer has logged it; the image log has its record.
    if (code == QEL_ERR_IMAGE_TOO_LARGE) return 0;
    throw;
  }
}

uint32_t QelImaging::WriteImage(const uint8_t* data, uint32_t length, bool awaitSent) {
  if (!mReady.load()) return 0;
  // The log record goes first: it is written even when the channel then
  // has no room for the image.
  mLogs.Write(QEL_LOG_ID_IMAGE, data, length);
  uint32_t written = 0;
  mService.WriteImage(data, length, &written, awaitSent);
  return written;
}

bool QelImaging::FetchImageLocked() {
  if (!mCameraOpen.load() || !mCapture) return false;
  return Guarded("Image capture failed:", [&] {
    const uint64_t deadline = GetTickCount64Ms() + kFetchLimitMs;
    for (;;) {
      if (GetTickCount64Ms() >= deadline) {
        LogErrorMessage("No camera frame within the fetch limit (ms): ", kFetchLimitMs);
        return false;
      }
      if (mCapture->Read(mFrame) && !mFrame.empty()) break;
      SleepMs(kEmptyReadPauseMs);
    }
    // Maps of another size (made for a size chosen while the camera was
    // closed, or refused by it) would produce an image of the maps' size
    // from the wrong pixels: such a frame is used as it is.
    const bool undistort = mUndistort && mMapsValid && mMap1.size() == mFrame.size();
    // Every step writes into a matrix kept from the last image, so that a
    // frame of the same size allocates nothing.
    if (mColorMode == QEL_COLOR_MODE_GREY) {
      if (undistort) {
        cv::remap(mFrame, mUndistorted, mMap1, mMap2, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar());
        cv::cvtColor(mUndistorted, mImage, cv::COLOR_BGR2GRAY);
      } else {
        cv::cvtColor(mFrame, mImage, cv::COLOR_BGR2GRAY);
      }
    } else if (undistort) {
      cv::remap(mFrame, mImage, mMap1, mMap2, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar());
    } else {
      mFrame.copyTo(mImage);
    }
    if (!(this->*mEncoder)(mImage, mEncoded)) {
      LogErrorMessage("Image cannot be encoded in format ", mFormat);
      return false;
    }
    return StoreEncodedImage();
  });
}

bool QelImaging::StoreEncodedImage() {
  if (mEncoded.size() > std::numeric_limits<uint32_t>::max()) {
    LogErrorMessage("Encoded image too large: ", static_cast<uint32_t>(mEncoded.size() >> 32));
    return false;
  }
  const auto size = static_cast<uint32_t>(mEncoded.size());
  std::lock_guard<std::mutex> lock(mImageLock);
  if (mBufferCapacity < size) {
    mBuffer.reset();
    mBufferCapacity = 0;
    mImageLength = 0;
    mReady.store(false);
    mBuffer.reset(new (std::nothrow) uint8_t[size]);
    if (!mBuffer) {
      LogErrorMessage("Image buffer cannot be allocated: ", size);
      return false;
    }
    mBufferCapacity = size;
  }
  std::memcpy(mBuffer.get(), mEncoded.data(), size);
  mImageLength = size;
  return true;
}

void QelImaging::ReplaceImageBuffer(uint32_t capacity) {
  std::lock_guard<std::mutex> lock(mImageLock);
  mBuffer.reset();
  mBufferCapacity = 0;
  mImageLength = 0;
  mReady.store(false);
  if (capacity == 0) return;
  mBuffer.reset(new (std::nothrow) uint8_t[capacity]);
  if (!mBuffer) {
    // The next fetch tries again at the size it needs.
    LogErrorMessage("Image buffer cannot be allocated: ", capacity);
    return;
  }
  mBufferCapacity = capacity;
}

// --- Estimate, size, maps ---------------------------------------------------

void QelImaging::UpdateExtentsLocked() {
  if (!FetchImageLocked()) return;
  uint64_t estimate = 0;
  const bool encoded = Guarded("Image size estimate failed:", [&] {
    if (mImage.depth() != CV_8U) {
      LogErrorMessage("Image size estimate: pixels are not 8-bit, depth ", mImage.depth());
      return false;
    }
    QelFillRandomTiles(mImage, mRandom);
    mWidth = static_cast<uint32_t>(mFrame.cols);
    mHeight = static_cast<uint32_t>(mFrame.rows);
    if (!(this->*mEncoder)(mImage, mEncoded)) return false;
    estimate = mEncoded.size();
    // Lossy and compressing formats vary with the picture: 5 % on top.
    if (mFormat == QEL_IMAGE_FORMAT_JPEG || mFormat == QEL_IMAGE_FORMAT_PNG) estimate += estimate / 20;
    return true;
  });
  if (!encoded) return;
  mMaxImageBytes = static_cast<uint32_t>(std::min<uint64_t>(estimate, std::numeric_limits<uint32_t>::max()));
  ReplaceImageBuffer(mMaxImageBytes);
}

void QelImaging::UpdateResolutionLocked() {
  if (!mCapture || mWidth == 0 || mHeight == 0) return;
  // The camera may deliver another size; the next estimate stores what it
  // really delivers.
  if (!mCapture->Set(cv::CAP_PROP_FRAME_WIDTH, mWidth)) LogErrorMessage("Unable to set camera width to ", mWidth);
  if (!mCapture->Set(cv::CAP_PROP_FRAME_HEIGHT, mHeight))
    LogErrorMessage("Unable to set camera height to ", mHeight);
}

void QelImaging::InitializeCalibrationLocked() {
  mMapsValid = false;
  mUndistort = false;
  if (mCameraMatrix.empty() || mDistortion.empty() || mWidth == 0 || mHeight == 0) return;
  if (mWidth > static_cast<uint32_t>(std::numeric_limits<int>::max()) ||
      mHeight > static_cast<uint32_t>(std::numeric_limits<int>::max())) {
    return;
  }
  const cv::Size size(static_cast<int>(mWidth), static_cast<int>(mHeight));
  const bool built = Guarded("Undistortion maps cannot be built:", [&] {
    const cv::Mat newMatrix = cv::getOptimalNewCameraMatrix(mCameraMatrix, mDistortion, size, 0.0, size, nullptr, false);
    cv::initUndistortRectifyMap(mCameraMatrix, mDistortion, cv::Mat(), newMatrix, size, CV_16SC2, mMap1, mMap2);
    return true;
  });
  if (!built) {
    mMap1.release();
    mMap2.release();
    return;
  }
  if (!mMap1.empty() && !mMap2.empty()) {
    // Building the maps turns undistortion on, whatever was chosen before.
    mMapsValid = true;
    mUndistort = true;
  }
}

// --- Encoders ---------------------------------------------------------------

QelImaging::Encoder QelImaging::EncoderOf(uint32_t format) {
  switch (format) {
    case QEL_IMAGE_FORMAT_JPEG:
      return &QelImaging::EncodeJpeg;
    case QEL_IMAGE_FORMAT_BMP:
      return &QelImaging::EncodeBmp;
    case QEL_IMAGE_FORMAT_PNG:
      return &QelImaging::EncodePng;
    case QEL_IMAGE_FORMAT_TIFF:
      return &QelImaging::EncodeTiff;
    case QEL_IMAGE_FORMAT_RAW:
      return &QelImaging::EncodeRaw;
    default:
      return nullptr;
  }
}

bool QelImaging::EncodeJpeg(const cv::Mat& image, std::vector<uint8_t>& out) {
  return cv::imencode(".jpg", image, out, {cv::IMWRITE_JPEG_QUALITY, static_cast<int>(mJpegQuality)});
}

bool QelImaging::EncodeBmp(const cv::Mat& image, std::vector<uint8_t>& out) { return cv::imencode(".bmp", image, out); }

bool QelImaging::EncodePng(const cv::Mat& image, std::vector<uint8_t>& out) {
  return cv::imencode(".png", image, out, {cv::IMWRITE_PNG_COMPRESSION, static_cast<int>(mPngCompression)});
}

bool QelImaging::EncodeTiff(const cv::Mat& image, std::vector<uint8_t>& out) {
  return cv::imencode(".tif", image, out);
}

bool QelImaging::EncodeRaw(const cv::Mat& image, std::vector<uint8_t>& out) {
  const size_t rowBytes = image.cols * image.elemSize();
  out.resize(rowBytes * image.rows);
  for (int y = 0; y < image.rows; ++y) std::memcpy(out.data() + rowBytes * y, image.ptr(y), rowBytes);
  return true;
}
