/*
 * Routes the runtime's clock hook to this object, which must therefore stay alive, along with the
 * backend it logs to, until the destructor unhooks it.
 */
#include "tests/sim/ftdi_test_clock.h"

FtdiTestClock::FtdiTestClock(QelFtRecordingBackend& backend) : mBackend(backend) {
  mHook.ctx = this;
  mHook.now = [](void* ctx) { return static_cast<FtdiTestClock*>(ctx)->mNowNs; };
  mHook.sleep = [](void* ctx, int ms) {
    auto* self = static_cast<FtdiTestClock*>(ctx);
    self->mNowNs += static_cast<uint64_t>(ms) * 1000000u;
    self->mBackend.RecordSleep(ms);
  };
  TimeSetClockHook(&mHook);
}

FtdiTestClock::~FtdiTestClock() { TimeSetClockHook(nullptr); }
