#include "tests/support/virtual_clock.h"

VirtualClock::VirtualClock(uint64_t startNs) : mNow(startNs), mStart(startNs) {
  mHook.ctx = this;
  mHook.now = [](void* ctx) { return static_cast<VirtualClock*>(ctx)->NowNs(); };
  mHook.sleep = [](void* ctx, int ms) {
    auto* self = static_cast<VirtualClock*>(ctx);
    self->mSlept.fetch_add(static_cast<uint64_t>(ms));
    self->AdvanceMs(static_cast<uint64_t>(ms));
    if (self->mOnSleep) self->mOnSleep((self->NowNs() - self->mStart) / 1000000u);
  };
  TimeSetClockHook(&mHook);
}

VirtualClock::~VirtualClock() { TimeSetClockHook(nullptr); }
