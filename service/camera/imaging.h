// QelImaging: the webcam of one array device. It opens the camera by its
// video-capture index (finding one when none is known), sets the capture
// size from a resolution code, optionally removes the lens distortion with
// the camera calibration, converts to grey when asked, encodes each image in
// one of five formats, estimates the largest encoded image, and hands images
// to the client on the image channel (16) and to the image data log.
//
// Threads. The worker thread calls every public operation. A capture thread
// of the object's own does the slow camera reads: it fetches one image per
// capture request into the image buffer and sets `ready`.
// - The request lock guards the capture request and exit flags and nothing
//   else; it is held only to set, test or clear them (the capture thread's
//   wait included), never across a camera call. So a requester never waits
//   for the camera, and no request is lost: one set before the capture
//   thread tests the flags on its way into the wait is seen by that test,
//   one set after it wakes the wait.
// - The capture lock guards everything a fetch uses: the video source, the
//   matrices, the encoder and its settings, the encoded bytes. The capture
//   thread holds it for the whole of a fetch and at no other time; every
//   worker operation that uses these holds it for its whole run, so it may
//   wait for a running fetch.
// - The image lock guards the image buffer, its capacity and the image
//   length: the capture thread copies under it, the two capture requests
//   send under it, and the buffer is replaced only under it.
// - `busy` (written by the capture thread only) and `ready` are atomics.
// The request lock is never held together with another lock, and the image
// lock is never held while the capture lock is taken.
//
// Formats (register IMAGE_FORMAT): 1 JPEG, 2 BMP, 3 PNG, 4 TIFF, 9 raw pixel
// bytes (rows top to bottom, pixels left to right, blue green red or one grey
// byte, no header). Colour modes (COLOR_MODE): 1 colour, 16 grey.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "common/runtime/locked_status.h"
#include "common/runtime/qel_error_codes.h"
#include "service/camera/video_source.h"
#include "service/camera/video_backend.h"
#include "service/camera/webcam_id_finder.h"

class QelDatalogCollection;
class QelServiceDllInterface;

// Codes of the imaging object (raising-site nibble included).
inline constexpr QelErrorCode QEL_ERR_CAMERA_FORMAT_CODE = 0x232A0103;      // format not 1, 2, 3, 4 or 9
inline constexpr QelErrorCode QEL_ERR_CAMERA_RESOLUTION_CODE = 0x232B0103;  // resolution code not 100 to 107
inline constexpr QelErrorCode QEL_ERR_CAMERA_COLOR_MODE = 0x232D0103;       // colour mode not 1 or 16
inline constexpr QelErrorCode QEL_ERR_CAMERA_LIBAV = 0x23231010;            // no video-library switch here

inline constexpr uint32_t QEL_IMAGE_FORMAT_JPEG = 1;
inline constexpr uint32_t QEL_IMAGE_FORMAT_BMP = 2;
inline constexpr uint32_t QEL_IMAGE_FORMAT_PNG = 3;
inline constexpr uint32_t QEL_IMAGE_FORMAT_TIFF = 4;
inline constexpr uint32_t QEL_IMAGE_FORMAT_RAW = 9;

inline constexpr uint32_t QEL_COLOR_MODE_COLOR = 1;
inline constexpr uint32_t QEL_COLOR_MODE_GREY = 16;

class QelImaging {
 public:
  // Waits of the capture paths, in milliseconds.
  static constexpr uint32_t kFetchLimitMs = 10000;   // one camera read, retries included
  static constexpr int kEmptyReadPauseMs = 16;       // between reads that gave no frame
  static constexpr uint32_t kAsyncLimitMs = 3000;    // CaptureImageAsync, both passes
  static constexpr int kAsyncPollMs = 50;

  // Initial values, releases the camera (clearing QEL_STATUS_CAMERA), format
  // JPEG, the size estimate's generator seeded from the clock, then starts
  // the capture thread. The three references belong to the device object
  // and outlive the imaging object. Test seam: `beforeWait`, when given,
  // runs on the capture thread each time it has marked itself not busy and
  // is about to wait for the next request, with no lock held.
  QelImaging(QelServiceDllInterface& service, QelDatalogCollection& logs, QelStatusWord& status,
             QelVideoSourceFactory sources = QelProcessVideoSources(), std::function<void()> beforeWait = {});
  // Stops the capture thread (exit request, wake, join), then releases the
  // camera and frees the image buffer.
  ~QelImaging();
  QelImaging(const QelImaging&) = delete;
  QelImaging& operator=(const QelImaging&) = delete;

  // Clears QEL_STATUS_CAMERA. Off: releases the camera, true. On: finds a
  // camera index when none is known (false when none is found), opens it
  // (SetCameraId) and sets QEL_STATUS_CAMERA when that succeeds.
  bool EnableCamera(bool on);
  // Stores the id and releases the camera; 0xFFFF: true, camera closed.
  // Otherwise opens the capture on that index and fetches one image, whose
  // size becomes the stored size; then the estimate and the undistortion
  // maps. False (id 0xFFFF, camera closed) when the capture does not open or
  // no image comes within 10000 ms. Does not set QEL_STATUS_CAMERA.
  bool SetCameraId(uint32_t id);
  uint32_t GetCameraId() const { return mCameraId; }
  // Clears QEL_STATUS_CAMERA, releases the capture; size 0 x 0. The id stays.
  void ReleaseCamera();

  // Code 100 to 107 (0x232B0103 otherwise): stores the size, applies it to
  // an open camera, rebuilds the maps and the estimate.
  void SetResolution(uint32_t code);
  // 1, 2, 3, 4 or 9 (0x232A0103 otherwise), then the estimate.
  void SetFormat(uint32_t code);
  // Format 1: JPEG quality up to 100; format 3: PNG compression up to 9; a
  // larger value throws 0x23200207 and changes nothing. Other formats store
  // nothing. Then the estimate.
  void SetCompression(uint32_t format, uint32_t value);
  // 1 or 16 (0x232D0103 otherwise), then the estimate.
  void SetColorMode(uint32_t mode);

  // All 0 without a camera id; else the stored size and the estimate.
  void GetExtents(uint32_t* width, uint32_t* height, uint32_t* maxBytes) const;
  // All five 0xFFFF without a camera id. Otherwise the settings, and the
  // camera's own frame size, which becomes the stored size, gives the
  // resolution code by its width (another width: 0xFFFF and an Error entry).
  void GetProperties(uint32_t* resolutionCode, uint32_t* format, uint32_t* colourMode, uint32_t* jpegQuality,
                     uint32_t* pngCompression);

  // A video-capture property of the camera; without a capture the
  // configuration model's unset word 0x77777777 as a value (2004318071.0).
  double GetCameraPropertyValue(uint32_t property) { return GetOpenCvPropertyValue(property); }
  // Sets it on an open camera; a refusal is ignored.
  void SetCameraPropertyValue(uint32_t property, double value) { SetOpenCvPropertyValue(property, value); }
  double GetOpenCvPropertyValue(uint32_t property);
  void SetOpenCvPropertyValue(uint32_t property, double value);

  // The camera matrix (values 0 to 8, row by row) and the distortion
  // coefficients (the rest) of the calibration; 9 values or fewer are
  // ignored. Rebuilds the maps.
  void UpdateCalibration(const double* values, uint32_t count);
  // Undistortion on (when the maps exist) or off. Rebuilding the maps turns
  // it on again.
  void EnableCalibration(bool on);
  // Always 0x23231010.
  [[noreturn]] void EnableLibAv(uint32_t value);

  // A client's image request: an image whose capture began after the call,
  // sent on the image channel. Waits up to 3000 ms; 0 when the camera is
  // closed or no image came in time, else the bytes sent. 0x23200412 when
  // the channel has no room (the image log record is written first).
  uint32_t CaptureImageAsync();
  // In step with the frames: asks for the next capture and sends the image
  // in the buffer now (the same one again until a capture completes); 0
  // when the camera is closed, no capture has completed yet, or the image
  // channel has no room for the image (that image is dropped, so that a
  // client that reads no images does not end acquisition).
  uint32_t CaptureImageSync();
  // Sends an image when one is ready: to the image log (id 16), then on the
  // image channel (awaiting the send or queued, see the client interface's
  // WriteImage); the bytes the channel took, 0 when none is ready.
  uint32_t WriteImage(const uint8_t* data, uint32_t length, bool awaitSent);

  // Test hook: the size estimate's generator starts again from this seed.
  void SeedSizeEstimate(uint32_t seed);

 private:
  using Encoder = bool (QelImaging::*)(const cv::Mat& image, std::vector<uint8_t>& out);

  static Encoder EncoderOf(uint32_t format);
  bool EncodeJpeg(const cv::Mat& image, std::vector<uint8_t>& out);
  bool EncodeBmp(const cv::Mat& image, std::vector<uint8_t>& out);
  bool EncodePng(const cv::Mat& image, std::vector<uint8_t>& out);
  bool EncodeTiff(const cv::Mat& image, std::vector<uint8_t>& out);
  bool EncodeRaw(const cv::Mat& image, std::vector<uint8_t>& out);

  void CaptureThread();
  // Asks the capture thread for one fetch. Takes only the request lock, so
  // it neither waits for the camera nor misses a capture thread on its way
  // into its wait.
  void RequestCapture();

  // The rest run with the capture lock held.
  void ReleaseCameraLocked();
  // Reads a frame (up to 10000 ms), undistorts or copies it, converts it to
  // grey when asked, encodes it and copies it into the image buffer. False
  // when no image was produced; nothing thrown.
  bool FetchImageLocked();
  // The estimate from one fetched image overwritten by random tiles; the
  // image buffer is then made anew at that size (no image ready).
  void UpdateExtentsLocked();
  void UpdateResolutionLocked();
  void InitializeCalibrationLocked();
  // Takes the image lock: the encoded bytes into the image buffer.
  bool StoreEncodedImage();
  // Takes the image lock: an empty buffer of `capacity` bytes.
  void ReplaceImageBuffer(uint32_t capacity);

  QelServiceDllInterface& mService;
  QelDatalogCollection& mLogs;
  QelStatusWord& mStatus;
  const QelVideoSourceFactory mSources;
  QelWebcamIdFinder mFinder;
  uint32_t mCameraId = QEL_CAMERA_ID_NONE;  // worker only

  const std::function<void()> mBeforeWait;

  std::mutex mRequestLock;
  std::condition_variable mCaptureCondition;  // waited on with mRequestLock
  // Guarded by mRequestLock.
  bool mbCaptureRequest = false;
  bool mbExitRequest = false;

  std::mutex mCaptureLock;
  // Guarded by mCaptureLock.
  std::unique_ptr<QelVideoSource> mCapture;
  cv::Mat mFrame;
  cv::Mat mImage;
  cv::Mat mUndistorted;  // the undistorted colour frame on its way to grey
  cv::Mat mCameraMatrix;
  cv::Mat mDistortion;
  cv::Mat mMap1;
  cv::Mat mMap2;
  std::vector<uint8_t> mEncoded;
  uint32_t mWidth = 0;
  uint32_t mHeight = 0;
  uint32_t mColorMode = QEL_COLOR_MODE_COLOR;
  uint32_t mMaxImageBytes = 0;
  uint32_t mFormat = QEL_IMAGE_FORMAT_JPEG;
  uint32_t mJpegQuality = 95;
  uint32_t mPngCompression = 3;
  bool mMapsValid = false;
  bool mUndistort = false;
  Encoder mEncoder;
  std::mt19937 mRandom;
  // Written under mCaptureLock by the worker; read by the worker without it.
  std::atomic<bool> mCameraOpen{false};

  std::mutex mImageLock;
  // Guarded by mImageLock.
  std::unique_ptr<uint8_t[]> mBuffer;
  uint32_t mBufferCapacity = 0;
  uint32_t mImageLength = 0;

  std::atomic<bool> mBusy{false};
  std::atomic<bool> mReady{false};

  std::thread mCaptureThread;  // last: started once everything above is built
};
