// Time helpers: the monotonic clock in nanoseconds, a yield and a
// millisecond sleep, used by every waiting loop of the system.
//
// A test may install a clock hook: GetTickCount64Ns and SleepMs then use it,
// so that waits of several seconds run on virtual time when the code under
// test runs on the test's thread.
#pragma once

#include <cstdint>

// Monotonic clock: seconds * 1e9 + nanoseconds. Returns the last value read
// when the clock cannot be read.
uint64_t GetTickCount64Ns();

// Milliseconds of the same clock (convenience for the waits given in ms).
inline uint64_t GetTickCount64Ms() { return GetTickCount64Ns() / 1000000u; }

// Gives the rest of the time slice to another ready thread.
void TaskSwitch();

// Sleeps ms milliseconds; ms <= 0 returns at once. A sleep interrupted by a
// signal sleeps the remaining time again.
void SleepMs(int ms);

// Test clock hook. `now` returns the clock in ns, `sleep` waits the given
// milliseconds (a virtual clock advances itself). nullptr restores the real
// clock.
struct QelClockHook {
  uint64_t (*now)(void* ctx);
  void (*sleep)(void* ctx, int ms);
  void* ctx;
};
void TimeSetClockHook(const QelClockHook* hook);
