/*
 * Stores one flag word per thread; setting it replaces the whole word and returns the old one.
 */
#include "platform/power/execution_state.h"

namespace {
thread_local uint32_t tlsExecutionState = 0;
}  // namespace

uint32_t SetThreadExecutionState(uint32_t flags) {
  const uint32_t previous = tlsExecutionState;
  tlsExecutionState = flags;
  return previous;
}

uint32_t ThreadExecutionState() { return tlsExecutionState; }
