/*
 * Turns reads of the fake stream into rate, loss and latency figures. TimedReads drives a reader
 * callback, whose data goes through FrameNumbers::Take to check each header against the number due
 * on its channel. Null figures during the warm-up let the numbers advance uncounted, so earlier
 * gaps do not show up as losses later.
 */
#include "bench/link/stream_phases.h"

#include <algorithm>
#include <cstring>

#include "common/channel/channel_ids.h"
#include "common/runtime/qel_time.h"
#include "tests/support/fake_service.h"

namespace {

constexpr double kWarmUpSeconds = 1.0;
constexpr uint64_t kDrainQuietMs = 300;

}  // namespace

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Rounds to the nearest index: ten values at p 0.5 give 0.5 * 9 + 0.5 = 5, the sixth smallest.
  const auto at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

void FrameNumbers::Take(uint32_t channel, const uint8_t* data, uint64_t bytes, uint32_t frameBytes, uint64_t nowNs,
                        StreamFigures* figures) {
  const size_t slot = channel == QEL_CHANNEL_FD;
  for (uint64_t at = 0; at + frameBytes <= bytes; at += frameBytes) {
    FakeFrameHeader header;
    std::memcpy(&header, data + at, sizeof header);
    // A repeated or older number is bad and leaves mNext alone. If 5 is due and 8 arrives, 3 are
    // lost and 9 is due next.
    const bool good = header.magic == kFakeFrameMagic && header.channel == channel && header.number >= mNext[slot];
    if (figures) {
      ++figures->framesRead;
      if (good) {
        figures->lost += header.number - mNext[slot];
        figures->latencyMs.push_back(static_cast<double>(nowNs - header.sentNs) / 1e6);
      } else {
        ++figures->bad;
      }
    }
    if (good) mNext[slot] = header.number + 1;
  }
}

StreamFigures TimedReads(double seconds, uint32_t pollMs, const std::function<uint64_t(StreamFigures*)>& readBoth) {
  StreamFigures figures;
  const uint64_t from = GetTickCount64Ns() + static_cast<uint64_t>(kWarmUpSeconds * 1e9);
  const uint64_t end = from + static_cast<uint64_t>(seconds * 1e9);
  uint64_t measured = 0;
  while (GetTickCount64Ns() < end) {
    // Decided before the read, so one that starts in the warm-up stays uncounted even if it ends
    // later.
    const bool counting = GetTickCount64Ns() >= from;
    const uint64_t got = readBoth(counting ? &figures : nullptr);
    if (counting) measured += got;
    if (got == 0) SleepMs(pollMs);
  }
  figures.bytesPerSecond = static_cast<double>(measured) / seconds;
  return figures;
}

void DrainReads(uint32_t pollMs, const std::function<uint64_t()>& read) {
  // Each delivery restarts the quiet time, so the stream must be stopped first or this may not
  // return.
  for (uint64_t quiet = GetTickCount64Ms(); GetTickCount64Ms() - quiet < kDrainQuietMs;) {
    if (read() > 0) {
      quiet = GetTickCount64Ms();
    } else {
      SleepMs(pollMs);
    }
  }
}
