/*
 * Reads the monotonic clock, yields and sleeps; an installed hook replaces the clock and the
 * sleep, but not the yield.
 */
#include "common/runtime/qel_time.h"

#include <sched.h>

#include <atomic>
#include <cerrno>
#include <ctime>

namespace {

std::atomic<uint64_t> gLastTick{0};
std::atomic<const QelClockHook*> gClockHook{nullptr};

}  // namespace

uint64_t GetTickCount64Ns() {
  if (const QelClockHook* hook = gClockHook.load(std::memory_order_acquire)) return hook->now(hook->ctx);
  timespec ts{};
  // The fallback is 0 until a first read succeeds; hook times are not remembered.
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return gLastTick.load(std::memory_order_relaxed);
  const uint64_t ns = static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
  gLastTick.store(ns, std::memory_order_relaxed);
  return ns;
}

void TaskSwitch() { sched_yield(); }

void SleepMs(int ms) {
  if (ms <= 0) return;
  if (const QelClockHook* hook = gClockHook.load(std::memory_order_acquire)) {
    hook->sleep(hook->ctx, ms);
    return;
  }
  // tv_nsec must stay below one second: 2500 ms becomes 2 s and 500000000 ns.
  timespec req{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  timespec rem{};
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

// Only the pointer is kept, so the hook must outlive its use.
void TimeSetClockHook(const QelClockHook* hook) { gClockHook.store(hook, std::memory_order_release); }
