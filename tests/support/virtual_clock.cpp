#include "tests/support/virtual_clock.h"

#include <chrono>

VirtualClock::VirtualClock(uint64_t startNs) : mNow(startNs), mStart(startNs) {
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
    self->AfterSleep();
  };
  TimeSetClockHook(&mHook);
}

VirtualClock::~VirtualClock() { TimeSetClockHook(nullptr); }

void VirtualClock::AtTime(uint64_t atNs, std::function<void()> action) {
  std::lock_guard<std::mutex> lock(mActionLock);
  mActionAtNs = atNs;
  mAction = std::move(action);
}

void VirtualClock::AfterSleep() {
  std::function<void()> action;
  {
    std::lock_guard<std::mutex> lock(mActionLock);
    if (mAction && NowNs() >= mActionAtNs) action = std::exchange(mAction, nullptr);
  }
  if (action) action();
  if (mOnSleep) mOnSleep((NowNs() - mStart) / 1000000u);
}
