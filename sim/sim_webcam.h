// A video source over the simulated webcams, with the calls a capture
// component makes of a video-capture object: open by index, read a frame,
// get and set the frame size and the image properties, release. Index i is
// the i-th plugged simulated device that has a camera. Frames are 8-bit BGR
// (QelSimVideoFrame), laid out as an 8-bit three-channel image matrix, so a
// capture component can wrap them without conversion.
//
// Like a video-capture object it is used from one thread at a time.
#pragma once

#include <memory>

#include "sim/sim_camera.h"

class QelSimFtBackend;

class QelSimWebcam {
 public:
  // Over the cameras of a bus.
  explicit QelSimWebcam(QelSimFtBackend& bus);
  // Over the cameras of the process's FTDI backend when that is the
  // simulator; otherwise no index opens.
  QelSimWebcam();
  ~QelSimWebcam();
  QelSimWebcam(const QelSimWebcam&) = delete;
  QelSimWebcam& operator=(const QelSimWebcam&) = delete;

  // Releases a camera held, then opens the one at the index; false when
  // there is none or another source has it open.
  bool Open(int index);
  bool IsOpened() const { return mCamera != nullptr; }
  // False with an empty frame when closed or the camera was unplugged.
  bool Read(QelSimVideoFrame& frame);
  // 0 when closed.
  double Get(int property) const;
  // False when closed or refused.
  bool Set(int property, double value);
  void Release();

 private:
  QelSimFtBackend* mBus;
  std::shared_ptr<QelSimCamera> mCamera;
};
