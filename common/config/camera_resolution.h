// Camera resolution codes (register RES_CODE) and their sizes in pixels.
#pragma once

#include <cstdint>
#include <optional>

struct QelCameraResolution {
  uint32_t code;
  uint32_t width;
  uint32_t height;
};

inline constexpr QelCameraResolution QEL_CAMERA_RESOLUTIONS[] = {
    {100, 1024, 768}, {101, 800, 600},   {102, 640, 480},   {103, 320, 240},
    {104, 1280, 960}, {105, 1600, 1200}, {106, 2048, 1536}, {107, 2592, 1944},
};

inline constexpr uint32_t QEL_CAMERA_RESOLUTION_UNKNOWN = 0xFFFF;

// The size of a code; none for a code outside 100 to 107.
constexpr std::optional<QelCameraResolution> QelCameraResolutionOfCode(uint32_t code) {
  for (const auto& r : QEL_CAMERA_RESOLUTIONS)
    if (r.code == code) return r;
  return std::nullopt;
}

// The code of a frame width (the height is not looked at);
// QEL_CAMERA_RESOLUTION_UNKNOWN for another width.
constexpr uint32_t QelCameraResolutionCodeOfWidth(uint32_t width) {
  for (const auto& r : QEL_CAMERA_RESOLUTIONS)
    if (r.width == width) return r.code;
  return QEL_CAMERA_RESOLUTION_UNKNOWN;
}
