#include "tests/support/virtual_clock.h"

#include <chrono>
#include <ctime>
#include <vector>

namespace {

uint64_t RealNowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

VirtualClock::VirtualClock(uint64_t startNs) : mState(new State(startNs)) {
  mState->hook.ctx = mState;
  mState->hook.now = [](void* ctx) {
    auto* self = static_cast<State*>(ctx);
    if (self->retired.load()) return RealNowNs();
    if (self->owner.load() != std::this_thread::get_id()) return self->now.load();
    const uint64_t step = self->readStepNs.load();
    return self->now.fetch_add(step) + step;
  };
  mState->hook.sleep = [](void* ctx, int ms) {
    auto* self = static_cast<State*>(ctx);
    const std::thread::id owner = self->owner.load();
    if (self->retired.load() || (owner != std::thread::id{} && owner != std::this_thread::get_id())) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      return;
    }
    self->slept.fetch_add(static_cast<uint64_t>(ms));
    self->now.fetch_add(static_cast<uint64_t>(ms) * 1000000ull);
    self->AfterSleep();
  };
  TimeSetClockHook(&mState->hook);
}

VirtualClock::~VirtualClock() {
  TimeSetClockHook(nullptr);
  // Sequentially consistent with the sleeper's count and check in
  // AfterSleep: either the sleeper sees the flag, or this sees its count and
  // waits until its action (which may use the test's objects) is over.
  mState->retired.store(true);
  while (mState->inAction.load() != 0) std::this_thread::yield();
  {
    std::lock_guard<std::mutex> lock(mState->actionLock);
    mState->action = nullptr;
  }
  // Kept reachable for the rest of the process: a thread that read the hook
  // before it was removed still calls through it.
  static auto* retired = new std::vector<State*>;
  static auto* retiredLock = new std::mutex;
  std::lock_guard<std::mutex> lock(*retiredLock);
  retired->push_back(mState);
}

void VirtualClock::AtTime(uint64_t atNs, std::function<void()> action) {
  std::lock_guard<std::mutex> lock(mState->actionLock);
  mState->actionAtNs = atNs;
  mState->action = std::move(action);
}

void VirtualClock::State::AfterSleep() {
  inAction.fetch_add(1);
  if (!retired.load()) {
    std::function<void()> due;
    {
      std::lock_guard<std::mutex> lock(actionLock);
      if (action && now.load() >= actionAtNs) due = std::exchange(action, nullptr);
    }
    if (due) due();
    if (onSleep) onSleep((now.load() - start) / 1000000u);
  }
  inAction.fetch_sub(1);
}
