// What a fuzz target uses besides the reader: a check that stops the run
// (abort, which libFuzzer reports as a crash and keeps the input of) and a
// reader of the input's bytes for targets that take more than one value
// from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "common/runtime/qel_error_codes.h"

// Stops the run with the failed condition's text when cond is false.
#define FUZZ_CHECK(cond, ...)                                                       \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", __FILE__, __LINE__, #cond); \
      std::fprintf(stderr, "  " __VA_ARGS__);                                       \
      std::fprintf(stderr, "\n");                                                   \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

// True when code, with its raising-site nibble cleared, is one of codes.
inline bool FuzzCodeIn(QelErrorCode code, std::initializer_list<QelErrorCode> codes) {
  for (QelErrorCode c : codes)
    if (QelErrorWithoutSite(code) == QelErrorWithoutSite(c)) return true;
  return false;
}

// Takes values from the front of an input; what is used up reads as zeros.
class FuzzBytes {
 public:
  FuzzBytes(const uint8_t* data, size_t size) : mData(data), mSize(size) {}

  size_t Left() const { return mSize - mAt; }
  uint8_t Byte() { return mAt < mSize ? mData[mAt++] : 0; }
  uint32_t Word() {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w |= uint32_t{Byte()} << (8 * i);
    return w;
  }
  // Up to n bytes (fewer at the end).
  std::string_view Take(size_t n) {
    n = n < Left() ? n : Left();
    const std::string_view s(reinterpret_cast<const char*>(mData + mAt), n);
    mAt += n;
    return s;
  }
  std::string_view Rest() { return Take(Left()); }

 private:
  const uint8_t* mData;
  size_t mSize;
  size_t mAt = 0;
};
