#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <limits>
#include <stop_token>
#include <thread>
#include <vector>

#include "tests/support/thrown_code.h"
#include "common/runtime/locked_status.h"
#include "common/runtime/qel_time.h"
#include "common/runtime/status_bits.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/wait_until.h"

namespace {

TEST(LockedStatus, NewBlockIsZeroAndEmptyMaskIsSet) {
  QelDeviceStatus block;
  EXPECT_EQ(block.Count(), 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(block.Value(i), 0);
  EXPECT_TRUE(block.IsBitSet(0));
  EXPECT_TRUE(block.IsBitSet(15, 0));
}

TEST(LockedStatus, StatusWordIsThirtyTwoBitsAndTestsAllBitsOfTheMask) {
  QelStatusWord word;
  static_assert(sizeof(word.Value()) == 4);
  word.SetBits(QEL_STATUS_USB);
  EXPECT_FALSE(word.IsBitSet(0x5));
  word.SetBits(QEL_STATUS_QEL);
  EXPECT_TRUE(word.IsBitSet(0x5));
  word.SetBits(0x80000000u);
  EXPECT_EQ(word.Value(), 0x80000005u);
  word.ClearBits(QEL_STATUS_USB | 0x80000000u);
  EXPECT_EQ(word.Value(), QEL_STATUS_QEL);
  word.SetValue(0xFFFFFFFFu);
  word.ClearBits(QEL_STATUS_MERGE_CLEAR_MASK);
  EXPECT_EQ(word.Value(), QEL_STATUS_LIBRARY_BITS);
  word.Clear();
  EXPECT_EQ(word.Value(), 0u);
}

TEST(LockedStatus, IndexAndCountChecks) {
  QelDeviceStatus block;
  QelStatusWord word;
  EXPECT_EQ(ThrownCode([&] { block.Value(16); }), 0x23251010u);
  EXPECT_EQ(ThrownCode([&] { block.Value(-1); }), 0x23251010u);
  EXPECT_EQ(ThrownCode([&] { block.SetBits(16, 1); }), 0x23251010u);
  EXPECT_EQ(ThrownCode([&] { word.Value(1); }), 0x23251010u);
  EXPECT_EQ(ThrownCode([&] { word.SetValue(-1, 1u); }), 0x23251010u);

  block.SetValue(3, 0x1234);
  uint16_t buf[16];
  for (auto& v : buf) v = 0xAAAA;
  EXPECT_EQ(ThrownCode([&] { block.CopyTo(buf, 15); }), 0x23261010u);
  for (auto v : buf) EXPECT_EQ(v, 0xAAAA);  // nothing copied
  EXPECT_EQ(ThrownCode([&] { block.CopyFrom(buf, 17); }), 0x23261010u);
  EXPECT_EQ(block.Value(3), 0x1234);

  block.CopyFrom(buf, 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(block.Value(i), 0xAAAA);
  block.SetValue(15, 0x0102);
  block.CopyTo(buf, 16);
  EXPECT_EQ(buf[15], 0x0102);
  EXPECT_EQ(buf[0], 0xAAAA);
}

TEST(LockedStatus, ConcurrentBitUpdatesAreNeverLost) {
  QelStatusWord word;
  QelDeviceStatus block;
  constexpr int kThreads = 8;
  // All start together, so that their updates overlap.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const uint32_t bit = 1u << t;
      start.arrive_and_wait();
      for (int i = 0; i < 20000; ++i) {
        word.SetBits(bit);
        word.ClearBits(bit);
        word.SetBits(bit);
        block.SetBits(t, 0x8000);
        block.ClearBits(t, 0x8000);
        block.SetBits(t, static_cast<uint16_t>(bit));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(word.Value(), 0xFFu);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(block.Value(t), 1u << t);
}

TEST(Time, ClockIsMonotonicNanoseconds) {
  const uint64_t a = GetTickCount64Ns();
  SleepMs(5);
  const uint64_t b = GetTickCount64Ns();
  EXPECT_GE(b - a, 5'000'000u);
  // Milliseconds are the same clock: a read lies between the nanosecond
  // reads around it.
  const uint64_t before = GetTickCount64Ns();
  const uint64_t ms = GetTickCount64Ms();
  const uint64_t after = GetTickCount64Ns();
  EXPECT_GE(ms, before / 1000000u);
  EXPECT_LE(ms, after / 1000000u);
  VirtualClock clock(7'123'999'999);
  EXPECT_EQ(GetTickCount64Ms(), 7123u);
}

TEST(Time, NonPositiveSleepsReturnAtOnce) {
  {
    VirtualClock clock;
    SleepMs(0);
    SleepMs(-5);
    EXPECT_EQ(clock.SleptMs(), 0u);
  }
  // On the real clock too; a sleep taken as a huge unsigned count would hang
  // here until the test's time-out.
  SleepMs(0);
  SleepMs(-5);
  SleepMs(std::numeric_limits<int>::min());
  TaskSwitch();
}

TEST(Time, SleepResumesAfterSignals) {
  struct sigaction sa {};
  sa.sa_handler = [](int) {};
  sa.sa_flags = 0;  // no SA_RESTART: nanosleep returns EINTR
  sigaction(SIGUSR1, &sa, nullptr);
  const pthread_t sleeper = pthread_self();
  std::atomic<bool> done{false};
  std::thread pinger([&] {
    while (!done) {
      pthread_kill(sleeper, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  SleepMs(60);
  const auto slept = std::chrono::steady_clock::now() - start;
  done = true;
  pinger.join();
  signal(SIGUSR1, SIG_DFL);
  EXPECT_GE(slept, std::chrono::milliseconds(60));
}

TEST(Time, VirtualClockHook) {
  {
    VirtualClock clock;
    const uint64_t t0 = GetTickCount64Ns();
    EXPECT_EQ(t0, clock.NowNs());
    // A day: slept on the real clock, it would end the test by its time-out.
    SleepMs(86'400'000);
    EXPECT_EQ(GetTickCount64Ns() - t0, 86'400'000'000'000u);
    EXPECT_EQ(clock.SleptMs(), 86'400'000u);
    clock.AdvanceNs(7);
    EXPECT_EQ(GetTickCount64Ns() - t0, 86'400'000'000'007u);
  }
  // Back on the real clock.
  const uint64_t a = GetTickCount64Ns();
  SleepMs(2);
  EXPECT_GE(GetTickCount64Ns() - a, 2'000'000u);
}

// A thread of the code under test (a monitor, a channel thread) may be inside
// a call through the hook, or about to make one, when the test's clock goes
// out of scope: an action of the clock (which uses the test's objects) never
// runs after the clock is gone, and the late calls find no freed memory.
TEST(Time, VirtualClockGoneWhileAnotherThreadUsesIt) {
  std::atomic<uint64_t> rounds{0};
  std::jthread user([&](const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      GetTickCount64Ns();
      SleepMs(1);
      rounds.fetch_add(1);
    }
  });
  for (int i = 0; i < 50; ++i) {
    std::atomic<int> actions{0};
    {
      VirtualClock clock;
      clock.AtTime(clock.NowNs(), [&actions] { actions.fetch_add(1); });
      ASSERT_TRUE(WaitUntil([&] { return actions.load() == 1; })) << i;
      // Due about when the clock goes.
      clock.AtTime(clock.NowNs() + static_cast<uint64_t>(i % 4) * 1000000u, [&actions] { actions.fetch_add(1); });
    }
    const int ran = actions.load();
    const uint64_t seen = rounds.load();
    ASSERT_TRUE(WaitUntil([&] { return rounds.load() >= seen + 3; })) << i;
    EXPECT_EQ(actions.load(), ran) << i;
  }
}

}  // namespace
