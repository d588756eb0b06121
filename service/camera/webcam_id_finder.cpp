/*
 * Probes camera indices in rising order, each with a fresh source from the factory.
 */
#include "service/camera/webcam_id_finder.h"

#include <utility>

#include "common/runtime/qel_time.h"

QelWebcamIdFinder::QelWebcamIdFinder(QelVideoSourceFactory sources) : mSources(std::move(sources)) {}

uint32_t QelWebcamIdFinder::Find() {
  mFound = QEL_CAMERA_ID_NONE;
  for (uint32_t index = 0; index < kProbedIndices; ++index) {
    std::unique_ptr<QelVideoSource> capture = mSources();
    if (capture && capture->Open(index) && capture->IsOpened()) {
      // The loop runs on after a hit, so cameras at 0 and 2 give 2.
      mFound = index;
      capture->Release();
      SleepMs(kReleasePauseMs);
    }
  }
  return mFound;
}
