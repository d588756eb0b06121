/*
 * Converts doubles by testing for NaN and out-of-range values before any cast.
 */
#include "common/runtime/numeric_conversions.h"

#include <cfloat>
#include <cmath>
#include <limits>

int64_t QelTruncToInt64(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exact in a double; every double below it converts without overflow.
  constexpr double kTwo63 = 9223372036854775808.0;
  // The limit itself is included, since 2^63 is one more than the largest int64_t.
  if (value >= kTwo63) return std::numeric_limits<int64_t>::max();
  if (value <= -kTwo63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

float QelNarrowToFloat(double value) {
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  // Even a value that rounding would bring back to FLT_MAX becomes infinity.
  if (value > FLT_MAX) return HUGE_VALF;
  if (value < -FLT_MAX) return -HUGE_VALF;
  return static_cast<float>(value);
}
