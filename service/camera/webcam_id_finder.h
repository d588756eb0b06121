// QelWebcamIdFinder: finds a camera index by trying the indices 0 to 9 in
// turn and keeps the one found last.
#pragma once

#include <cstdint>

#include "service/camera/video_source.h"

inline constexpr uint32_t QEL_CAMERA_ID_NONE = 0xFFFF;

class QelWebcamIdFinder {
 public:
  static constexpr uint32_t kProbedIndices = 10;
  // Pause after releasing a camera that opened, so that its driver has let
  // go of it before the next open.
  static constexpr int kReleasePauseMs = 20;

  explicit QelWebcamIdFinder(QelVideoSourceFactory sources);

  // Creates a capture on each index 0 to 9; the highest index that opened,
  // QEL_CAMERA_ID_NONE when none did.
  uint32_t Find();
  uint32_t LastFound() const { return mFound; }

 private:
  QelVideoSourceFactory mSources;
  uint32_t mFound = QEL_CAMERA_ID_NONE;
};
