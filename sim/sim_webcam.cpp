/*
 * Holds at most one camera of the simulated bus, acquired in Open and given back in Release, and
 * passes calls on to it while held.
 */
#include "sim/sim_webcam.h"

#include "platform/ftdi/ft_backend.h"
#include "sim/sim_ft_backend.h"

QelSimWebcam::QelSimWebcam(QelSimFtBackend& bus) : mBus(&bus) {}

QelSimWebcam::QelSimWebcam() : mBus(dynamic_cast<QelSimFtBackend*>(&QelFtCurrentBackend())) {}

QelSimWebcam::~QelSimWebcam() { Release(); }

bool QelSimWebcam::Open(int index) {
  // Released first, so that reopening the same index is not refused because of this object's own
  // hold.
  Release();
  if (mBus == nullptr || index < 0) return false;
  const auto cameras = mBus->Cameras();
  if (static_cast<size_t>(index) >= cameras.size() || !cameras[index]->Acquire()) return false;
  // Stored only after Acquire succeeded, so Release gives back only what was acquired.
  mCamera = cameras[index];
  return true;
}

bool QelSimWebcam::Read(QelSimVideoFrame& frame) {
  if (mCamera == nullptr) {
    frame = {};
    return false;
  }
  return mCamera->Read(frame);
}

double QelSimWebcam::Get(int property) const { return mCamera ? mCamera->Get(property) : 0.0; }

bool QelSimWebcam::Set(int property, double value) { return mCamera && mCamera->Set(property, value); }

void QelSimWebcam::Release() {
  if (mCamera) mCamera->Release();
  mCamera.reset();
}
