// The calling thread's call trace as a list, for comparing what a failure
// left on it.
#pragma once

#include <cstdint>
#include <vector>

#include "service/host/call_trace.h"

// The trace entries from the bottom to the top; the trace is empty after.
inline std::vector<uint32_t> TakeTraceEntries() {
  std::vector<uint32_t> codes;
  while (gTrace.Depth() > 0) {
    codes.insert(codes.begin(), TracePeek());
    TracePop();
  }
  return codes;
}
