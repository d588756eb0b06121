// The measuring loop shared by the link benchmarks: the fake service
// streams TD and FD frames (each with a FakeFrameHeader) in phases paced at
// a multiple of the device's largest rate, or unpaced; a reader takes them
// through the path under test. A phase warms up for a second, then counts
// the bytes read, frames lost (gaps in the frame numbers of a channel) and
// frames not from the stream, and, after the stop, drains what is still in
// flight.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// 64 microphones x 128 000 Hz x 4 bytes of TD, twice that of FD with FFT
// overlap: 98.304 MB/s on the two channels.
inline constexpr double kNeedBytesPerSecond = 98'304'000.0;
inline constexpr double kTdNeedBytesPerSecond = 32'768'000.0;

struct StreamFigures {
  double bytesPerSecond = 0;
  uint64_t framesRead = 0;
  uint64_t lost = 0;
  uint64_t bad = 0;  // frames without the stream's header, or on the wrong channel
  std::vector<double> usageMs;
  std::vector<double> latencyMs;  // from the service's write to the read
};

// The value at fraction p (0 to 1) of the sorted values; 0 when there are none.
double Percentile(std::vector<double> values, double p);

// Frame numbers seen per channel: counts into the figures what a read
// delivered.
class FrameNumbers {
 public:
  void Reset() { mNext[0] = mNext[1] = 0; }
  // Takes `bytes` bytes of whole frames of `frameBytes` read from `channel`
  // at `nowNs`; with figures null it only follows the numbers.
  void Take(uint32_t channel, const uint8_t* data, uint64_t bytes, uint32_t frameBytes, uint64_t nowNs,
            StreamFigures* figures);

 private:
  uint32_t mNext[2] = {0, 0};
};

// Calls readBoth until the warm-up and `seconds` have passed (figures null
// during the warm-up); readBoth returns the bytes it read, and the loop
// pauses pollMs when it read none. Sets bytesPerSecond.
StreamFigures TimedReads(double seconds, uint32_t pollMs, const std::function<uint64_t(StreamFigures*)>& readBoth);

// Calls read until it has returned 0 for 300 ms.
void DrainReads(uint32_t pollMs, const std::function<uint64_t()>& read);
