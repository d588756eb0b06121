// The integer attributes of the Python module, in the order they are added:
// status bits, sample rates, block sizes and the invalid camera id, then the
// error names with their raising-site bits clear.
#pragma once

#include <cstdint>
#include <span>

struct QelNamedValue {
  const char* name;
  uint32_t value;
};

std::span<const QelNamedValue> QelModuleConstants();
std::span<const QelNamedValue> QelModuleErrorNames();
