#include "tests/api/scheduling_delay.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Samples while awaiting: often enough that a thread that ends between two
// loses little, seldom enough that the reading adds little load.
constexpr int kSampleEveryMs = 5;

// The numeric entries of a folder (thread or process ids).
std::vector<pid_t> Ids(const std::string& folder) {
  std::vector<pid_t> ids;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* e = readdir(dir)) {
      char* end = nullptr;
      const long id = std::strtol(e->d_name, &end, 10);
      if (end != e->d_name && *end == '\0' && id > 0) ids.push_back(static_cast<pid_t>(id));
    }
    closedir(dir);
  }
  return ids;
}

// A small file of /proc, whole; empty when it cannot be read.
std::string ReadSmall(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[512];
  const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// The run-queue delay of a thread in ns: the second of the three figures of
// its schedstat (time on a processor, time waiting for one, time slices).
std::optional<uint64_t> RunDelayNs(const std::string& taskFolder, pid_t tid) {
  const std::string text = ReadSmall(taskFolder + "/" + std::to_string(tid) + "/schedstat");
  const char* p = text.c_str();
  char* end = nullptr;
  std::strtoull(p, &end, 10);
  if (end == p) return std::nullopt;
  p = end;
  const uint64_t waiting = std::strtoull(p, &end, 10);
  if (end == p) return std::nullopt;
  return waiting;
}

// The time the host took this machine's processors from it (steal),
// summed over every processor, in ms: the eighth figure of /proc/stat's
// first line, in clock ticks. 0 where it is not told.
uint64_t StolenMs() {
  const std::string text = ReadSmall("/proc/stat");
  if (text.compare(0, 4, "cpu ") != 0) return 0;
  const char* p = text.c_str() + 4;
  uint64_t figure = 0;
  for (int i = 0; i < 8; ++i) {
    char* end = nullptr;
    figure = std::strtoull(p, &end, 10);
    if (end == p) return 0;
    p = end;
  }
  const long ticks = ::sysconf(_SC_CLK_TCK);
  return ticks > 0 ? figure * 1000u / static_cast<uint64_t>(ticks) : 0;
}

}  // namespace

SchedulingDelay::SchedulingDelay() : mObserver(::gettid()) {
  mTold = RunDelayNs("/proc/self/task", mObserver).has_value();
  mStolenFirstMs = mStolenLastMs = StolenMs();
  Read(true);
}

void SchedulingDelay::Read(bool atStart) {
  const std::string own = "/proc/self/task";
  const std::vector<pid_t> ownThreads = Ids(own);
  std::vector<std::string> folders = {own};
  // The children that each thread of this process started, and their threads.
  for (const pid_t tid : ownThreads) {
    const std::string children = ReadSmall(own + "/" + std::to_string(tid) + "/children");
    const char* p = children.c_str();
    for (char* end = nullptr;; p = end) {
      const long child = std::strtol(p, &end, 10);
      if (end == p) break;
      folders.push_back("/proc/" + std::to_string(child) + "/task");
    }
  }
  for (const std::string& folder : folders) {
    for (const pid_t tid : folder == own ? ownThreads : Ids(folder)) {
      if (tid == mObserver && folder == own) continue;
      const std::optional<uint64_t> delay = RunDelayNs(folder, tid);
      if (!delay) continue;  // ended since the listing
      const uint64_t ns = *delay;
      auto [it, added] = mThreads.try_emplace(tid);
      Thread& t = it->second;
      if (added) {
        // Seen at the start: its delay so far is not part of the span. Seen
        // later: it began during the span, and all of its delay is.
        t.firstNs = atStart ? ns : 0;
      } else if (ns < t.lastNs) {
        // The id now names another thread.
        mEndedNs += t.lastNs - t.firstNs;
        t.firstNs = 0;
      }
      t.lastNs = ns;
    }
  }
}

void SchedulingDelay::Sample() {
  mStolenLastMs = StolenMs();
  Read(false);
}

bool SchedulingDelay::Await(const std::function<bool()>& condition, int limitMs) {
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::milliseconds(limitMs);
  auto nextSample = start;
  // The observer's own delay counts from the start of its last look that
  // found the condition false: the end came after that look began.
  const auto observerNs = [&] { return RunDelayNs("/proc/self/task", mObserver).value_or(0); };
  uint64_t previousLookNs = observerNs();
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= nextSample) {
      Sample();
      nextSample = now + std::chrono::milliseconds(kSampleEveryMs);
    }
    const uint64_t lookNs = observerNs();
    if (condition()) {
      mObserverNs = observerNs() - previousLookNs;
      Sample();
      return true;
    }
    previousLookNs = lookNs;
    if (now > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::optional<uint64_t> SchedulingDelay::Ms() const {
  if (!mTold) return std::nullopt;
  uint64_t ns = mEndedNs + mObserverNs;
  for (const auto& [tid, t] : mThreads) ns += t.lastNs - t.firstNs;
  return (ns + 999999u) / 1000000u + (mStolenLastMs - mStolenFirstMs);
}

::testing::AssertionResult KeptTo(long long spanMs, long long promiseMs, const SchedulingDelay& delay) {
  const std::optional<uint64_t> delayMs = delay.Ms();
  if (!delayMs) {
    std::printf("The kernel does not tell the threads' scheduling delay: a span of %lld ms is not judged\n", spanMs);
    return ::testing::AssertionSuccess();
  }
  if (spanMs <= promiseMs + static_cast<long long>(*delayMs)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "took " << spanMs << " ms, more than the promised " << promiseMs
                                       << " ms and the " << *delayMs
                                       << " ms that the threads of the test and its peers waited for a processor "
                                          "meanwhile (or the host took the processors)";
}
