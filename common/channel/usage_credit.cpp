/*
 * Works out how full a channel ran and, from that, the wait before the next usage check.
 */
#include "common/channel/usage_credit.h"

#include <algorithm>

namespace {
constexpr uint32_t kHalvePercent = 51;
constexpr uint64_t kFloorFromMs = 201;
}  // namespace

uint32_t QelUsagePercent(uint64_t used, uint64_t capacity) {
  return capacity == 0 ? 0 : static_cast<uint32_t>(used * 100 / capacity);
}

uint64_t QelNextUsageInterval(uint64_t intervalMs, uint32_t percentUsed) {
  // An interval of 202 halves to 101, while 150 goes straight to 100 instead of 75.
  if (percentUsed >= kHalvePercent) return intervalMs <= kFloorFromMs ? QEL_USAGE_INTERVAL_MIN_MS : intervalMs / 2;
  if (!QelUsageReportDue(percentUsed)) return std::min(intervalMs * 2, QEL_USAGE_INTERVAL_MAX_MS);
  return intervalMs;
}
