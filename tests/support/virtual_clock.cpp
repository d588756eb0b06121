#include "tests/support/virtual_clock.h"

#include <chrono>
#include <utility>

VirtualClock::VirtualClock(uint64_t startNs) : mNow(startNs) {
  mHook.ctx = this;
  mHook.now = [](void* ctx) {
    auto* self = static_cast<VirtualClock*>(ctx);
    if (self->mOwner.load() != std::this_thread::get_id()) return self->NowNs();
    const uint64_t step = self->mReadStepNs.load();
    return self->mNow.fetch_add(step) + step;
  };
  mHook.sleep = [](void* ctx, int ms) {
    auto* self = static_cast<VirtualClock*>(ctx);
    const std::thread::id owner = self->mOwner.load();
    if (owner != std::thread::id{} && owner != std::this_thread::get_id()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      return;
    }
    self->mSlept.fetch_add(static_cast<uint64_t>(ms));
    self->AdvanceMs(static_cast<uint64_t>(ms));
    std::function<void()> action;
    {
      std::lock_guard<std::mutex> lock(self->mActionLock);
      if (self->mAction && self->NowNs() >= self->mActionAtNs) action = std::exchange(self->mAction, nullptr);
    }
    if (action) action();
  };
  TimeSetClockHook(&mHook);
}

VirtualClock::~VirtualClock() { TimeSetClockHook(nullptr); }

void VirtualClock::AtTime(uint64_t atNs, std::function<void()> action) {
  std::lock_guard<std::mutex> lock(mActionLock);
  mActionAtNs = atNs;
  mAction = std::move(action);
}
