#include "tests/api/waiting_thread_clock.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <thread>

#include "common/runtime/qel_time.h"

namespace {

constexpr uint64_t kNsPerRead = 1000;

uint64_t RealNowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

void RealSleepMs(int ms) {
  timespec req{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  timespec rem{};
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

struct State {
  std::atomic<std::thread::id> owner{};
  std::atomic<uint64_t> now{0};
  std::atomic<uint64_t> start{0};
  QelClockHook hook{};
};

// Never freed: a thread that read the hook before it was removed may still
// call through it.
State& TheState() {
  static State* const state = [] {
    auto* s = new State;
    s->hook.ctx = s;
    s->hook.now = [](void* ctx) {
      auto* self = static_cast<State*>(ctx);
      if (self->owner.load() != std::this_thread::get_id()) return RealNowNs();
      return self->now.fetch_add(kNsPerRead) + kNsPerRead;
    };
    s->hook.sleep = [](void* ctx, int ms) {
      auto* self = static_cast<State*>(ctx);
      if (self->owner.load() != std::this_thread::get_id()) {
        RealSleepMs(ms);
        return;
      }
      self->now.fetch_add(static_cast<uint64_t>(ms) * 1000000u);
    };
    return s;
  }();
  return *state;
}

}  // namespace

WaitingThreadClock::WaitingThreadClock() {
  State& s = TheState();
  // On a whole millisecond, as the waits of the code count in milliseconds:
  // a wait of n ms from the start then ends n ms after it, not up to 1 ms
  // earlier.
  const uint64_t now = RealNowNs() / 1000000u * 1000000u;
  s.now.store(now);
  s.start.store(now);
  s.owner.store(std::this_thread::get_id());
  TimeSetClockHook(&s.hook);
}

WaitingThreadClock::~WaitingThreadClock() {
  TimeSetClockHook(nullptr);
  TheState().owner.store(std::thread::id{});
}

uint64_t WaitingThreadClock::ElapsedMs() const {
  const State& s = TheState();
  return (s.now.load() - s.start.load()) / 1000000u;
}
