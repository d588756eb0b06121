/*
 * Turns the text that names a flash chip's content into a source, and later fills a chip from that
 * source. Parsing checks only the wording and the offset's range; whether a file opens and fits
 * shows when it is loaded. Both steps return false with the reason in *error, and a failed parse
 * leaves *source as it was.
 */
#include "sim/sim_flash_source.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr std::string_view kBuiltin = "builtin:";

}  // namespace

bool QelSimParseFlashSource(std::string_view text, QelSimFlashSource* source, std::string* error) {
  QelSimFlashSource parsed;
  if (text.starts_with(kBuiltin)) {
    if (!QelSimFlashImageKindFromName(text.substr(kBuiltin.size()), &parsed.kind)) {
      *error = "unknown flash image \"" + std::string(text.substr(kBuiltin.size())) + "\"";
      return false;
    }
    *source = parsed;
    return true;
  }
  parsed.builtin = false;
  // The last '@' splits the text, so a path may hold one itself: "a@b@0x10" gives path "a@b" and
  // offset 16.
  const size_t at = text.rfind('@');
  parsed.path = std::string(text.substr(0, at));
  if (at != std::string_view::npos) {
    const std::string offset(text.substr(at + 1));
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(offset.c_str(), &end, 0);
    // strtoull accepts a minus sign and wraps the value, so the sign is refused separately.
    if (offset.empty() || *end != '\0' || errno != 0 || offset[0] == '-' || value >= (16u << 20)) {
      *error = "bad flash offset \"" + offset + "\"";
      return false;
    }
    parsed.offset = static_cast<uint32_t>(value);
  }
  if (parsed.path.empty()) {
    *error = "flash file name missing";
    return false;
  }
  *source = parsed;
  return true;
}

bool QelSimLoadFlashSource(const QelSimFlashSource& source, const QelSimFlashImageParams& params,
                           std::span<uint8_t> chip, std::string* error) {
  if (source.builtin) {
    QelSimBuildFlashImage(source.kind, params, chip);
    return true;
  }
  std::ifstream file(source.path, std::ios::binary);
  if (!file) {
    *error = "cannot open flash file " + source.path + ": " + std::strerror(errno);
    return false;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Checked before the chip is touched. At offset 0xFF0000 a 16 MB chip has room for 65536 bytes.
  if (bytes.size() > chip.size() - source.offset) {
    *error = "flash file " + source.path + " does not fit at its offset";
    return false;
  }
  std::fill(chip.begin(), chip.end(), uint8_t{0xFF});
  std::copy(bytes.begin(), bytes.end(), chip.begin() + source.offset);
  return true;
}
