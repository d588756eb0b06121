#include "tests/support/virtual_clock.h"

VirtualClock::VirtualClock(uint64_t startNs) : mNow(startNs), mStart(startNs) {
  mHook.ctx = this;
  mHook.now = [](void* ctx) { return static_cast<VirtualClock*>(ctx)->NowNs(); };
  mHook.sleep = [](void* ctx, int ms) {
    auto* self = static_cast<VirtualClock*>(ctx);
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
