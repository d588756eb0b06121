#include "tests/support/virtual_clock.h"

VirtualClock::VirtualClock(uint64_t startNs) : mNow(startNs) {
  mHook.ctx = this;
  mHook.now = [](void* ctx) { return static_cast<VirtualClock*>(ctx)->NowNs(); };
  mHook.sleep = [](void* ctx, int ms) {
    auto* self = static_cast<VirtualClock*>(ctx);
    self->mSlept.fetch_add(static_cast<uint64_t>(ms));
    self->AdvanceMs(static_cast<uint64_t>(ms));
  };
  TimeSetClockHook(&mHook);
}

VirtualClock::~VirtualClock() { TimeSetClockHook(nullptr); }
