// Conversions from 64-bit floating point that stay defined for every input:
// a bare cast of a value outside the target's range (or of NaN) is undefined
// behaviour, and the values converted here come from texts and flash.
#pragma once

#include <cstdint>

// The value truncated toward zero; NaN gives 0, values beyond the 64-bit
// range give the nearest end of it.
int64_t QelTruncToInt64(double value);

// The value narrowed to a 32-bit float; beyond the float range it becomes the
// infinity of its sign, NaN stays NaN.
float QelNarrowToFloat(double value);
