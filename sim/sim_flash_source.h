// Where a simulated flash chip's content comes from: "builtin:<image>" (an
// image of the simulator's builder) or "<file>@<offset>" (the file's bytes
// at that byte offset, decimal or 0x hex, 0 when "@" is left out; the rest
// of the chip erased).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "sim/sim_flash_image.h"

struct QelSimFlashSource {
  bool builtin = true;
  QelSimFlashImageKind kind = QelSimFlashImageKind::Default;
  std::string path;
  uint32_t offset = 0;
};

bool QelSimParseFlashSource(std::string_view text, QelSimFlashSource* source, std::string* error);
// Fills a whole chip (16 MB); false with the reason when the file cannot be
// read or does not fit.
bool QelSimLoadFlashSource(const QelSimFlashSource& source, const QelSimFlashImageParams& params,
                           std::span<uint8_t> chip, std::string* error);
