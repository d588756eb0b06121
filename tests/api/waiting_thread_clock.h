// A virtual clock for the thread that makes it, alone: while it lives, the
// time helpers (GetTickCount64Ns, SleepMs) called on that thread read and
// advance a clock that moves only by that thread's own sleeps (and 1 us per
// read, so that a loop that polls without sleeping still ends). A wait of
// seconds of the code under test on this thread then takes no real time,
// and its length is what the code waited by its own count, which no load
// of the machine changes. Every other thread (the monitor's, the channels',
// a fake service's) keeps the real clock and sees no jump.
//
// Only values the waiting thread computes come from the virtual clock: a
// deadline it stores for another thread to compare with the real clock
// would be off by the virtual time that passed.
#pragma once

#include <cstdint>

class WaitingThreadClock {
 public:
  // Starts at the real clock's time now.
  WaitingThreadClock();
  // Restores the real clock for every thread.
  ~WaitingThreadClock();
  WaitingThreadClock(const WaitingThreadClock&) = delete;
  WaitingThreadClock& operator=(const WaitingThreadClock&) = delete;

  // Virtual milliseconds passed on the waiting thread since the start.
  uint64_t ElapsedMs() const;
};
