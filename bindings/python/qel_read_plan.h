// What a read of the Python module fetches and how it hands it out, made
// from the acquisition settings taken when acquisition starts: frames per
// read of each stream, element counts of the read buffers and the array
// shapes. No Python here.
#pragma once

#include <array>
#include <cstdint>

#include "common/runtime/qel_error_codes.h"

struct QelReadSettings {
  uint32_t microphones = 0;
  uint32_t blockSize = 0;
  bool td = true;
  uint32_t frameOrder = 0;  // 0 block (microphone-major), any other scan
  bool fd = false;
  bool overlap = false;  // two FD frames per TD frame
  bool camera = false;
  uint32_t maxImageBytes = 0;   // camera only
  uint32_t framesPerImage = 0;  // camera only; images are read when above 0
  uint32_t maxFrames = 1;       // frames per read asked by the application (1 to 100)
};

struct QelReadPlan {
  uint32_t tdFrames = 0;  // TD frames per read
  uint32_t fdFrames = 0;  // FD frames per read (with overlap: two per TD frame fetched)
  uint64_t frameElements = 0;  // microphones x block size
  uint64_t tdElements = 0;     // TD buffer: frames x frame elements (0 when TD is off)
  uint64_t fdElements = 0;     // FD buffer, likewise
  uint64_t imageBytes = 0;     // image buffer (0 without images)
  std::array<uint32_t, 2> tdShape{};  // one TD frame: [microphones, block] or [block, microphones]
  std::array<uint32_t, 2> fdShape{};  // one FD frame: [microphones, block]
};

// The application's frames per read: 1 to 100.
inline constexpr uint32_t kQelMaxFramesPerRead = 100;
// No buffer holds more 32-bit elements than a 32-bit byte count can
// address: the library takes sizes as 32-bit element counts.
inline constexpr uint64_t kQelMaxReadElements = UINT32_MAX / 4;

// The plan of the settings, or 0x23200207 when there are no microphones or
// no block size, or when a buffer would exceed kQelMaxReadElements.
QelErrorCode QelMakeReadPlan(const QelReadSettings& settings, QelReadPlan* plan);
