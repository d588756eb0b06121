// The time that the threads of this process and of its child processes
// spent ready to run but waiting for a processor (the kernel's run-queue
// delay of each thread, /proc/PID/task/TID/schedstat), summed over every
// thread seen since the start, and the time the host of a virtual machine
// took its processors (steal, summed over all of them).
//
// A chain of steps of those threads (a wait that ends, the work that then
// runs, the peer that answers) takes its own waits and work, plus whatever
// time its threads waited for a processor; that time is part of the sum. A
// span bounded by the promised waits, an allowance for the work and this
// sum therefore holds however loaded the machine is, while on an idle
// machine (where the sum is small) it is held to little more than the
// promise.
//
// The thread that awaits (the test's) only observes the end of the span:
// its delay counts from its last look that found the condition false, since
// only a delay after the end came can make it see the end late.
//
// A thread that ends between two samples loses its delay since the last
// one: sample often while the span lasts (Await does).
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

class SchedulingDelay {
 public:
  // Takes every thread's delay so far as its start.
  SchedulingDelay();

  // Reads every thread's delay again.
  void Sample();
  // Polls the condition every millisecond until it holds (true) or limitMs
  // pass (false), sampling every few milliseconds and once it holds. The
  // calling thread's own delay counts from its last look before the one
  // that found the condition true.
  bool Await(const std::function<bool()>& condition, int limitMs);
  // The delay summed since the start, as of the last sample, in whole
  // milliseconds rounded up; nothing when the kernel does not tell it.
  std::optional<uint64_t> Ms() const;

 private:
  struct Thread {
    uint64_t firstNs = 0;
    uint64_t lastNs = 0;
  };
  // Reads every thread; threads first seen at the start count from their
  // delay then, threads first seen later from 0.
  void Read(bool atStart);

  pid_t mObserver;                   // the thread that made this, which awaits
  uint64_t mObserverNs = 0;          // its delay between its last two looks
  std::map<pid_t, Thread> mThreads;  // by thread id, the observer's left out
  uint64_t mEndedNs = 0;             // delay of threads whose id came back for another thread
  uint64_t mStolenFirstMs = 0;
  uint64_t mStolenLastMs = 0;
  bool mTold = false;
};

// Whether a span measured while `delay` sampled kept to a promise: at most
// promiseMs plus the delay. Where the kernel does not tell the delay, the
// span is not judged (a line says so).
::testing::AssertionResult KeptTo(long long spanMs, long long promiseMs, const SchedulingDelay& delay);
