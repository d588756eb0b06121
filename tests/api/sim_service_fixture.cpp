#include "tests/api/sim_service_fixture.h"

#include <chrono>
#include <thread>

#include "QelApi.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"

namespace {

constexpr auto kOpenLimit = std::chrono::seconds(30);
constexpr auto kRetryPause = std::chrono::milliseconds(100);
// Frames asked per read: a few at 25000 samples/s and block 128 arrive
// every 20 ms.
constexpr uint32_t kFramesPerRead = 16;
// Longest wait for the frames a test awaits after atEnd.
constexpr auto kAfterEndLimit = std::chrono::seconds(60);
constexpr uint32_t kStatusLog = 4;
constexpr uint32_t kConfigTarget = 0x4000;

}  // namespace

int32_t RampSample(uint32_t frame, uint32_t mic, uint32_t index) {
  return static_cast<int32_t>((frame & 0x7FFu) << 20 | (mic & 0x1FFu) << 11 | (index & 0x7FFu));
}

void SimServiceTest::SetUp() {
  ChildProcess install(QEL_SERVICE_PROGRAM, {"-install"});
  ASSERT_EQ(install.Wait(), 0) << install.Output();
  service.emplace(root);
  ASSERT_TRUE(service->WaitRunning()) << root.Log();
  ASSERT_EQ(OpenDevice(), 0u) << root.Log();
}

void SimServiceTest::TearDown() {
  QelClose();
  if (service) {
    EXPECT_EQ(service->Stop(), 0);
  }
}

uint32_t SimServiceTest::OpenDevice() {
  const auto deadline = std::chrono::steady_clock::now() + kOpenLimit;
  uint32_t code = QelOpen();
  while (code != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kRetryPause);
    code = QelOpen();
  }
  return code;
}

void SimServiceTest::Configure(uint32_t rate, uint32_t block, bool fd) {
  ASSERT_EQ(QelSetSampleRate(rate), 0u);
  ASSERT_EQ(QelSetBlockSize(block), 0u);
  ASSERT_EQ(QelSetTimeDomainEnabled(1), 0u);
  ASSERT_EQ(QelSetFrequencyDomainEnabled(fd ? 1 : 0), 0u);
}

namespace {

// One QelReadFrames call; false when it failed. Frames go to `into`.
bool ReadOnce(uint32_t order, uint32_t wait, uint32_t frameValues, ReadFrames* into, uint32_t* code) {
  std::vector<int32_t> td(size_t{kFramesPerRead} * frameValues);
  std::vector<int32_t> fd(td.size());
  uint32_t tdRead = 0;
  uint32_t fdRead = 0;
  const auto size = static_cast<uint32_t>(td.size());
  *code = QelReadFrames(td.data(), reinterpret_cast<float*>(fd.data()), size, size, &tdRead, &fdRead, order, wait);
  if (*code != 0) return false;
  for (uint32_t f = 0; f < tdRead; ++f) {
    into->td.emplace_back(td.begin() + f * frameValues, td.begin() + (f + 1) * frameValues);
  }
  for (uint32_t f = 0; f < fdRead; ++f) {
    into->fd.emplace_back(fd.begin() + f * frameValues, fd.begin() + (f + 1) * frameValues);
  }
  return tdRead != 0 || fdRead != 0;
}

}  // namespace

namespace {

// Reads for the time given while acquisition runs.
void ReadFor(double seconds, uint32_t order, uint32_t frameValues, ReadFrames* frames) {
  uint32_t code = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    ReadOnce(order, 1, frameValues, frames, &code);
    if (code != 0) {
      ADD_FAILURE() << "QelReadFrames: " << std::hex << code;
      return;
    }
  }
}

}  // namespace

ReadFrames SimServiceTest::Acquire(double seconds, uint32_t order, uint32_t frameValues,
                                   const std::function<void()>& atEnd,
                                   const std::function<bool(const ReadFrames&)>& readUntil) {
  ReadFrames frames;
  uint32_t code = 0;
  // The frame order is set before the start: a change while started is
  // refused.
  ReadOnce(order, 0, frameValues, &frames, &code);
  EXPECT_EQ(QelStart(), 0u);
  ReadFor(seconds, order, frameValues, &frames);
  if (atEnd) {
    // The stop flushes what the service has not delivered yet, so what the
    // test awaits is read while acquisition goes on; on a loaded machine
    // the frames may reach the library well behind the device.
    atEnd();
    const auto deadline = std::chrono::steady_clock::now() + kAfterEndLimit;
    while (!readUntil(frames) && std::chrono::steady_clock::now() < deadline) {
      ReadOnce(order, 1, frameValues, &frames, &code);
      if (code != 0) {
        ADD_FAILURE() << "QelReadFrames: " << std::hex << code;
        break;
      }
    }
    EXPECT_TRUE(readUntil(frames)) << "the frames awaited after atEnd did not come within "
                                   << kAfterEndLimit.count() << " s: " << frames.td.size() << " TD and "
                                   << frames.fd.size() << " FD frames read";
  }
  EXPECT_EQ(QelStop(), 0u);
  // The stop flushes the input of the service and the library: no frame
  // of this acquisition is left to read (one still on its way would show
  // as the first frame of the next acquisition).
  EXPECT_FALSE(ReadOnce(order, 0, frameValues, &frames, &code)) << "a frame read after the stop";
  return frames;
}

ReadFrames SimServiceTest::Drain(uint32_t frameValues) {
  ReadFrames frames;
  uint32_t code = 0;
  while (ReadOnce(0, 0, frameValues, &frames, &code)) {
  }
  EXPECT_EQ(code, 0u);
  return frames;
}

size_t SimServiceTest::LogCount(const std::string& line) const { return CountOccurrences(root.Log(), line); }

bool SimServiceTest::AwaitLogCount(const std::string& line, size_t count) const {
  return WaitUntil([&] { return LogCount(line) > count; });
}

std::string SimServiceTest::LibraryXml() const {
  EXPECT_EQ(Qel00000150(kStatusLog), 0u);
  char path[512] = {};
  EXPECT_EQ(Qel00000171(path, sizeof path, kConfigTarget), 0u);
  EXPECT_EQ(Qel00000160(kStatusLog), 0u);
  return ReadFileText(root.Root().Map(path));
}

void SimServiceTest::ReloadService(const std::string& outcome) const {
  const size_t before = LogCount(outcome);
  ASSERT_EQ(Qel00000042(), 0u);
  ASSERT_TRUE(AwaitLogCount(outcome, before)) << root.Log();
}
