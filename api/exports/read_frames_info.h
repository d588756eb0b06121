// How the frames of one stream (TD or FD) are read: rebuilt from the
// library's register image by QelApiInterface::UpdateReadInfo after an open,
// at every start and after every library write that changes a frame's shape.
#pragma once

#include <cstdint>

struct TQelReadFramesInfo {
  uint32_t enabled = 0;         // 1 when the stream is enabled (148 TD, 149 FD)
  uint32_t channel = 0;         // channel id: 1 TD, 2 FD
  uint32_t frameSize = 0;       // 32-bit words per frame: microphones x block size (FD doubled with overlap)
  uint32_t bufferFrames = 0;    // frames of the frame buffer (155 TD, 154 FD)
  uint32_t skip = 0;            // TD frames skipped between taken groups (84); 0 for FD
  uint32_t take = 0;            // TD frames taken per group (83); 0 for FD
  uint32_t framesPerImage = 0;  // register 174 while the camera is enabled, else 0
  uint32_t transpose = 0;       // 1 when TD frames are returned in scan order (136); 0 for FD
};
