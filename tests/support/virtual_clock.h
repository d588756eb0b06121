// A virtual clock for tests: while installed, GetTickCount64Ns returns
// virtual time and SleepMs advances it at once, so waits of seconds run in
// microseconds when the code under test runs on the test's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "common/runtime/qel_time.h"

class VirtualClock {
 public:
  explicit VirtualClock(uint64_t startNs = 1'000'000'000'000ull);
  // Restores the real clock. A thread of the code under test (a monitor, a
  // channel thread) may still be inside a call through the hook, or about
  // to make one: the clock's state is kept for the rest of the process and
  // from now on answers with the real clock, and the actions are not run
  // again once this returns.
  ~VirtualClock();
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  uint64_t NowNs() const { return mState->now.load(); }
  void AdvanceMs(uint64_t ms) { mState->now.fetch_add(ms * 1000000ull); }
  void AdvanceNs(uint64_t ns) { mState->now.fetch_add(ns); }
  // Total milliseconds slept through the hook.
  uint64_t SleptMs() const { return mState->slept.load(); }
  // Runs `action` once, on the sleeping thread, right after the first sleep
  // through the hook that ends at or after `atNs`: a peer can change while
  // the code under test waits (a later call replaces an action not yet run).
  void AtTime(uint64_t atNs, std::function<void()> action);
  // Runs `action` after every sleep through the hook, on the sleeping thread,
  // with the virtual milliseconds passed since the clock was made: a peer
  // that acts at given times of the code under test. Set it before the
  // code under test runs.
  void OnSleep(std::function<void(uint64_t elapsedMs)> action) { mState->onSleep = std::move(action); }
  // From now on only the calling thread moves the clock: its sleeps, and
  // each of its reads through the hook by `nsPerRead`, so that a loop that
  // polls until a deadline without sleeping still ends. Other threads (a
  // peer's polling thread) sleep in real time, so their loops cannot run
  // the clock past a deadline of the code under test.
  void DriveFromThisThread(uint64_t nsPerRead) {
    mState->readStepNs.store(nsPerRead);
    mState->owner.store(std::this_thread::get_id());
  }

 private:
  // Everything the hook reaches; never freed (see the destructor).
  struct State {
    explicit State(uint64_t startNs) : now(startNs), start(startNs) {}
    // What the hook does after advancing the clock by one sleep.
    void AfterSleep();

    std::atomic<uint64_t> now;
    std::atomic<uint64_t> slept{0};
    const uint64_t start;
    std::atomic<std::thread::id> owner{};  // no id: every thread's sleeps move the clock
    std::atomic<uint64_t> readStepNs{0};
    // Set by the destructor: calls through the hook use the real clock.
    std::atomic<bool> retired{false};
    // Sleeps through the hook that may still run an action.
    std::atomic<int> inAction{0};
    QelClockHook hook{};
    std::mutex actionLock;
    uint64_t actionAtNs = 0;
    std::function<void()> action;
    std::function<void(uint64_t)> onSleep;
  };

  State* mState;
};
