/*
 * Builds the exception text with two snprintf passes: the first only measures, so the buffer fits
 * a message of whatever length.
 */
#include "bindings/python/qel_error_text.h"

#include <cstdio>
#include <vector>

std::string QelFormatError(const char* name, const char* text, uint32_t code) {
  const char* format = "Error at %s: %s (rc=0x%8X)";
  const int n = std::snprintf(nullptr, 0, format, name, text, code);
  std::vector<char> buffer(static_cast<size_t>(n) + 1);
  std::snprintf(buffer.data(), buffer.size(), format, name, text, code);
  return buffer.data();
}
