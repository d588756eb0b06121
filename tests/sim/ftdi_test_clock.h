// A virtual clock for tests of code that sleeps between driver calls: the
// time advances by each sleep at once, and each sleep is logged into the
// recording backend's call log, so a test sees calls and sleeps in order.
#pragma once

#include <cstdint>

#include "common/runtime/qel_time.h"
#include "platform/ftdi/ft_recording_backend.h"

class FtdiTestClock {
 public:
  explicit FtdiTestClock(QelFtRecordingBackend& backend);
  ~FtdiTestClock();
  FtdiTestClock(const FtdiTestClock&) = delete;
  FtdiTestClock& operator=(const FtdiTestClock&) = delete;

  uint64_t NowMs() const { return mNowNs / 1000000u; }

 private:
  QelFtRecordingBackend& mBackend;
  uint64_t mNowNs = 1'000'000'000'000ull;
  QelClockHook mHook;
};
