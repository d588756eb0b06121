#include "bindings/python/qel_read_plan.h"

namespace {

// Frames per read of TD and FD. With images, every read takes one image's
// frames: k TD frames, and with overlap the 2k FD frames made of them.
// Without images, FD with overlap takes an even TD count (the FD frames
// come in pairs) and one and a half times as many FD frames; FD without
// overlap takes the TD count; with FD off the FD count is not used.
void FramesPerRead(const QelReadSettings& s, uint32_t* td, uint32_t* fd) {
  if (s.camera && s.framesPerImage > 0) {
    *td = s.framesPerImage;
    *fd = s.fd && s.overlap ? 2 * s.framesPerImage : s.framesPerImage;
    return;
  }
  *td = s.maxFrames;
  *fd = s.maxFrames;
  if (s.fd && s.overlap) {
    if (*td % 2 == 1) *td = *td == 1 ? 2 : *td - 1;
    *fd = *td + *td / 2;
  } else if (s.fd) {
    *fd = *td;
  }
}

}  // namespace

QelErrorCode QelMakeReadPlan(const QelReadSettings& s, QelReadPlan* plan) {
  if (s.microphones == 0 || s.blockSize == 0) return QEL_ERR_PARAM_OUT_OF_RANGE;
  QelReadPlan p;
  FramesPerRead(s, &p.tdFrames, &p.fdFrames);
  p.frameElements = uint64_t{s.microphones} * s.blockSize;
  p.tdElements = s.td ? p.frameElements * p.tdFrames : 0;
  p.fdElements = s.fd ? p.frameElements * p.fdFrames : 0;
  if (p.tdElements > kQelMaxReadElements || p.fdElements > kQelMaxReadElements) return QEL_ERR_PARAM_OUT_OF_RANGE;
  p.imageBytes = s.camera ? s.maxImageBytes : 0;
  p.tdShape = s.frameOrder == 0 ? std::array<uint32_t, 2>{s.microphones, s.blockSize}
                                : std::array<uint32_t, 2>{s.blockSize, s.microphones};
  p.fdShape = {s.microphones, s.blockSize};
  *plan = p;
  return 0;
}
