// The execution-state request of a thread: a thread asks that the machine
// stay awake (system and away-mode required) while it acquires, and lets it
// sleep again afterwards. Linux has no per-thread request of this kind, so
// the stand-in keeps the flags of each thread and holds no inhibitor.
#pragma once

#include <cstdint>

inline constexpr uint32_t ES_SYSTEM_REQUIRED = 0x00000001;
inline constexpr uint32_t ES_AWAYMODE_REQUIRED = 0x00000040;
inline constexpr uint32_t ES_CONTINUOUS = 0x80000000;

// Sets the calling thread's flags; returns its previous flags (0 before the
// thread's first request).
uint32_t SetThreadExecutionState(uint32_t flags);
// The calling thread's flags.
uint32_t ThreadExecutionState();
