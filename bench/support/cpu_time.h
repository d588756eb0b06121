// Clocks and CPU times that the benchmarks read, in seconds.
#pragma once

#include <time.h>

// The clock's time now (CLOCK_MONOTONIC, CLOCK_PROCESS_CPUTIME_ID, ...).
double QelClockSeconds(clockid_t clock);
// User plus system time of a process, from /proc; negative when it cannot
// be read.
double QelProcessCpuSeconds(long pid);
// The same for one thread of this process.
double QelThreadCpuSeconds(long tid);
