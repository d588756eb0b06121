// Flow-control credit of the data channels 1 and 2, as the client returns
// it with USAGE requests.
//
// The service sends on a data channel only within its credit, which starts
// at the channel's buffer size (0x1800000) and shrinks with every byte sent;
// a USAGE (channel, n) gives n back. The client counts every byte its
// application takes from the channel as used and returns the whole used
// count once it exceeds 24 % of the buffer. It checks when a read finds its
// credit short and, for both channels, whenever its report interval has
// passed; the interval adapts to how full the channel ran. With equal
// buffers on both sides the service never has more bytes in flight than the
// client's ring holds, so the ring never overwrites unread data.
#pragma once

#include <cstdint>

inline constexpr uint32_t QEL_USAGE_REPORT_PERCENT = 24;  // report above this
inline constexpr uint64_t QEL_USAGE_INTERVAL_MIN_MS = 100;
inline constexpr uint64_t QEL_USAGE_INTERVAL_MAX_MS = 2000;  // also the first interval

// used x 100 / capacity, in integer arithmetic (0 for an empty capacity).
uint32_t QelUsagePercent(uint64_t used, uint64_t capacity);

// True when the used count must be returned: more than 24 % used.
constexpr bool QelUsageReportDue(uint32_t percentUsed) { return percentUsed > QEL_USAGE_REPORT_PERCENT; }

// The report interval after a check that found the channel percentUsed
// full: at least 51 % halves it (to 100 ms once it is at most 201 ms), at
// most 24 % doubles it (at most 2000 ms), anything between keeps it.
uint64_t QelNextUsageInterval(uint64_t intervalMs, uint32_t percentUsed);
