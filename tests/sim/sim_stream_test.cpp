#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "sim/sim_ft_backend.h"
#include "sim/sim_pattern.h"
#include "tests/sim/sim_bus_test.h"
#include "tests/sim/sim_host.h"

namespace {

// Register numbers and values the host writes to set up a stream.
constexpr uint8_t kStatusEnable = 28;
constexpr uint8_t kFormat = 38;
constexpr uint8_t kCalibrationEnable = 68;
constexpr uint8_t kCalibrationPort = 69;
constexpr uint8_t kRateCode = 71;
constexpr uint8_t kRateFamily = 72;
constexpr uint8_t kDebug = 79;
constexpr uint8_t kInitialSkip = 80;
constexpr uint8_t kTake = 83;
constexpr uint8_t kSkip = 84;
constexpr uint8_t kStart = 8;
constexpr uint8_t kStop = 9;
constexpr uint8_t kFlush = 1;

// FMT with TD data on and a block-size code (block = 32 << code).
constexpr uint32_t Format(uint32_t code) { return 0x181 | code << 4; }

uint32_t Word(const SimStream::Status& s, int i) { return s.words[i]; }

// The status words that must agree with the sample data before each status
// packet: 32-sample units per microphone, 16-bit sample words, whole frames.
void ExpectCountersMatchTheData(const SimStream& stream, uint32_t microphones, uint32_t blockSize) {
  const uint64_t frameBytes = uint64_t{microphones} * blockSize * 4;
  for (size_t i = 0; i < stream.statuses.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "status " << i);
    const SimStream::Status& s = stream.statuses[i];
    const uint64_t bytes = s.sampleBytesBefore;
    EXPECT_EQ(Word(s, 2), (bytes / 4 / microphones / 32) & 0xFFFF);
    EXPECT_EQ(Word(s, 3) << 16 | Word(s, 4), static_cast<uint32_t>(bytes / 2));
    EXPECT_EQ(Word(s, 8), (bytes / frameBytes) & 0xFFFF);
    EXPECT_EQ(Word(s, 7), 0u);
    EXPECT_EQ(Word(s, 9), 0u);
    if (i > 0) {
      EXPECT_EQ(Word(s, 1), (Word(stream.statuses[i - 1], 1) + 1) & 0xFFFF);
    }
  }
}

// Frame indices a take-and-skip setting lets through.
std::vector<uint64_t> Emitted(uint64_t acquired, uint32_t take, uint32_t skip, uint64_t initialSkip) {
  std::vector<uint64_t> frames;
  take = std::max<uint32_t>(take, 1);
  for (uint64_t k = initialSkip; k < acquired; ++k)
    if ((k - initialSkip) % (take + skip) < take) frames.push_back(k);
  return frames;
}

class SimStreamTest : public SimBusTest {
 protected:
  SimStreamTest() { bus.AddDevice(QelSimDeviceConfig{}); }

  // Microphones 64, 128 kHz, block 256: the largest rate.
  void Largest(FT_HANDLE h) {
    Device().PokeRegister(0, 6);
    WriteRegister(h, kRateFamily, 2);
    WriteRegister(h, kRateCode, 0);
  }

  // Runs a start, ms of reading, a stop and a drain.
  SimStream Acquire(FT_HANDLE h, uint64_t ms) {
    SimStream stream;
    Command(h, kStart);
    Pump(h, ms, stream);
    Command(h, kStop);
    Pump(h, 1000, stream);
    return stream;
  }
};

TEST_F(SimStreamTest, OneSecondOfRampAtFortyMicrophonesGivesEveryFrameExactly) {
  FT_HANDLE h = OpenPowered();
  WriteRegister(h, kStatusEnable, 1);
  SimStream stream;
  Command(h, kStart);
  Pump(h, 1000, stream);
  Command(h, kStop);
  Pump(h, 100, stream);

  // 50 kHz, block 256: frame k completes at (k + 1) x 5.12 ms.
  const std::vector<uint64_t> frames = SimRampFrames(stream.samples, 40, 256);
  ASSERT_EQ(frames.size(), 195u);
  for (size_t k = 0; k < frames.size(); ++k) ASSERT_EQ(frames[k], k);
  const QelSimStats stats = Device().Stats();
  EXPECT_EQ(stats.framesAcquired, 195u);
  EXPECT_EQ(stats.framesDropped, 0u);
  EXPECT_TRUE(stream.otherPackets.empty());

  // A status packet every 10 ms, plus those of the start and the stop.
  ASSERT_GE(stream.statuses.size(), 110u);
  EXPECT_LE(stream.statuses.size(), 113u);
  ExpectCountersMatchTheData(stream, 40, 256);
  EXPECT_EQ(Word(stream.statuses.front(), 0), 0x1u);
  EXPECT_EQ(stream.statuses.front().sampleBytesBefore, 0u);
  // Acquiring until the stop, then drained once the FIFO is empty.
  bool stopped = false;
  for (const SimStream::Status& s : stream.statuses) {
    const uint32_t w0 = Word(s, 0);
    EXPECT_EQ(w0 & 0x2, 0u);
    if (w0 != 0x1) stopped = true;
    if (stopped) {
      EXPECT_NE(w0 & 0x1, 0x1u);
    }
  }
  EXPECT_EQ(Word(stream.statuses.back(), 0), 0x10u);
  EXPECT_EQ(stream.statuses.back().sampleBytesBefore, stream.samples.size() * 4);
  EXPECT_EQ(Word(stream.statuses.back(), 8), 195u);

  // Sample packets carry at most 4092 bytes.
  size_t previous = 0;
  for (size_t end : stream.samplePacketEnds) {
    EXPECT_LE((end - previous) * 4, 4092u);
    previous = end;
  }
}

TEST_F(SimStreamTest, TakeSkipAndInitialSkipChooseTheFramesThatGoOut) {
  FT_HANDLE h = OpenPowered();
  const uint32_t frameSamples = 40 * 256;
  const struct {
    uint32_t take, skip, initialSkipSamples;
    uint64_t initialSkipFrames;
  } cases[] = {
      {1, 0, 0, 0},
      {2, 3, 0, 0},
      {0, 2, 0, 0},  // take 0 counts as 1
      {1, 1, 5 * frameSamples + 100, 5},
      {3, 1, frameSamples - 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "take " << c.take << " skip " << c.skip << " initial skip "
                                      << c.initialSkipSamples);
    WriteRegister(h, kTake, c.take);
    WriteRegister(h, kSkip, c.skip);
    WriteRegister(h, kInitialSkip, c.initialSkipSamples);
    const QelSimStats before = Device().Stats();
    const SimStream stream = Acquire(h, 200);
    const QelSimStats after = Device().Stats();
    // 200 ms at 50 kHz, block 256: 39 frames.
    EXPECT_EQ(after.framesAcquired - before.framesAcquired, 39u);
    EXPECT_EQ(SimRampFrames(stream.samples, 40, 256), Emitted(39, c.take, c.skip, c.initialSkipFrames));
    EXPECT_EQ(after.framesSkipped - before.framesSkipped + after.framesEmitted - before.framesEmitted, 39u);
  }
}

TEST_F(SimStreamTest, RegistersSetRateMicrophonesAndBlockSizeAtTheStart) {
  FT_HANDLE h = OpenPowered();
  const struct {
    uint32_t hwType, lastMic, family, code, blockCode;
    uint32_t microphones, blockSize, rate;
  } cases[] = {
      {3, 0, 0, 0, 3, 40, 256, 50000},
      {2, 0, 1, 2, 1, 32, 64, 25600},
      {6, 63, 2, 1, 6, 64, 2048, 102400},
      {6, 0, 2, 9, 0, 64, 32, 128000},  // an unknown code gives the family's first rate
      {3, 12, 0, 5, 5, 13, 1024, 10000},
      {3, 0, 7, 1, 7, 40, 2048, 50000},  // unknown family: 50 kHz; code 7 counts as 6
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.microphones << " microphones, block " << c.blockSize << ", " << c.rate
                                      << " Hz");
    Device().PokeRegister(0, c.hwType);
    WriteRegister(h, 4, c.lastMic);
    WriteRegister(h, kRateFamily, c.family);
    WriteRegister(h, kRateCode, c.code);
    WriteRegister(h, kFormat, Format(c.blockCode));
    const uint64_t before = Device().Stats().framesAcquired;
    const SimStream stream = Acquire(h, 400);
    const uint64_t expected = uint64_t{c.rate} * 400 / 1000 / c.blockSize;
    EXPECT_EQ(Device().Stats().framesAcquired - before, expected);
    EXPECT_EQ(SimRampFrames(stream.samples, c.microphones, c.blockSize).size(), expected);
  }
}

TEST_F(SimStreamTest, WithoutReadsTheQueuesFillAndWholeFramesAreDroppedAndCounted) {
  FT_HANDLE h = OpenPowered();
  Largest(h);
  const uint64_t frameBytes = 64 * 256 * 4;
  Command(h, kStart);
  clock.AdvanceMs(1000);

  // What the host queue holds now bounds what the FIFO took: frames enter
  // the FIFO only whole, so the first K frames are kept with
  // K = (host payload + FIFO size) / frame size, and the FIFO is full.
  SimStream first;
  const std::vector<uint8_t> queued = Drain(h);
  first.Add(reader.Feed(queued.data(), queued.size()));
  EXPECT_EQ(reader.Pending(), 0u);
  EXPECT_EQ(first.statuses.size(), 1u);
  const uint64_t kept = (first.samples.size() * 4 + (4u << 20)) / frameBytes;
  EXPECT_GE(kept, 75u);
  EXPECT_LE(kept, 82u);
  QelSimStats stats = Device().Stats();
  EXPECT_EQ(stats.framesAcquired, 500u);
  EXPECT_EQ(stats.framesDropped, 500u - kept);
  EXPECT_EQ(Device().FifoBytes(), kept * frameBytes - first.samples.size() * 4);

  // Reading again, acquisition goes on: whole frames resume after the gap.
  SimStream stream = first;
  WriteRegister(h, kStatusEnable, 1);
  Pump(h, 500, stream);
  Command(h, kStop);
  Pump(h, 1000, stream);
  const std::vector<uint64_t> frames = SimRampFrames(stream.samples, 64, 256);
  ASSERT_GT(frames.size(), kept);
  for (uint64_t k = 0; k < kept; ++k) ASSERT_EQ(frames[k], k);
  EXPECT_GE(frames[kept], 500u);
  stats = Device().Stats();
  EXPECT_EQ(stats.framesAcquired, 750u);
  EXPECT_EQ(stats.framesAcquired - frames.size(), stats.framesDropped);
  EXPECT_EQ(frames.back() + 1 - frames.size(), stats.framesDropped);

  // The latch shows in every status after the first one, with the count.
  ASSERT_GE(stream.statuses.size(), 50u);
  EXPECT_EQ(Word(stream.statuses.front(), 0), 0x1u);
  for (size_t i = 1; i < stream.statuses.size(); ++i) EXPECT_EQ(Word(stream.statuses[i], 0) & 0x2, 0x2u) << i;
  EXPECT_EQ(Word(stream.statuses.back(), 6), stats.framesDropped);
  EXPECT_EQ(Word(stream.statuses.back(), 0), 0x12u);
  ExpectCountersMatchTheData(stream, 64, 256);

  // Packets ran across frame boundaries while the FIFO held several frames.
  const size_t frameSamples = 64 * 256;
  size_t crossing = 0;
  size_t start = 0;
  for (size_t end : stream.samplePacketEnds) {
    if (start / frameSamples != (end - 1) / frameSamples) ++crossing;
    start = end;
  }
  EXPECT_GT(crossing, 0u);
}

TEST_F(SimStreamTest, OverflowFromEveryCauseKeepsTheStreamFrameAligned) {
  struct Case {
    const char* name;
    bool stopOnOverflow;
    uint64_t usbBytesPerS;  // 0: the default 40 MB/s
    bool forced;
    bool largest;
  };
  const Case cases[] = {
      {"USB slower than the data", false, 20000000, false, true},
      {"forced overflow", false, 0, true, false},
      {"stop on overflow", true, 20000000, false, true},
  };
  int serial = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QelSimDeviceConfig config;
    config.serial = "QS0000" + std::to_string(serial++);
    config.stopOnOverflow = c.stopOnOverflow;
    if (c.usbBytesPerS) config.usbBytesPerS = c.usbBytesPerS;
    QelSimDevice& device = bus.AddDevice(config);
    FT_HANDLE h = OpenPowered(0xC8, config.serial.c_str());
    if (c.largest) {
      device.PokeRegister(0, 6);
      WriteRegister(h, kRateFamily, 2);
    }
    WriteRegister(h, kStatusEnable, 1);
    SimStream stream;
    Command(h, kStart);
    Pump(h, 100, stream);
    if (c.forced) device.ForceOverflow();
    Pump(h, 900, stream);
    EXPECT_EQ(device.Acquiring(), !c.stopOnOverflow);
    Command(h, kStop);
    Pump(h, 1000, stream);

    const uint32_t microphones = c.largest ? 64 : 40;
    const std::vector<uint64_t> frames = SimRampFrames(stream.samples, microphones, 256);
    const QelSimStats stats = device.Stats();
    ASSERT_FALSE(frames.empty());
    EXPECT_GT(stats.framesDropped, 0u);
    if (c.forced) {
      EXPECT_EQ(stats.framesDropped, 1u);
    }
    if (c.stopOnOverflow) {
      // Nothing after the first dropped frame.
      EXPECT_EQ(stats.framesDropped, 1u);
      EXPECT_EQ(frames.back() + 1, frames.size());
      EXPECT_EQ(stats.framesAcquired, frames.size() + 1);
    } else {
      EXPECT_EQ(stats.framesAcquired - frames.size(), stats.framesDropped);
  EXPECT_EQ(frames.back() + 1 - frames.size(), stats.framesDropped);
    }
    EXPECT_EQ(Word(stream.statuses.back(), 0) & 0x12, 0x12u);
    EXPECT_EQ(Word(stream.statuses.back(), 6), stats.framesDropped);
    ExpectCountersMatchTheData(stream, microphones, 256);
    EXPECT_EQ(FT_Close(h), FT_OK);
  }
}

TEST_F(SimStreamTest, FlushEmptiesTheFifoAndClearsTheLatch) {
  FT_HANDLE h = OpenPowered();
  Largest(h);
  Command(h, kStart);
  clock.AdvanceMs(300);
  ASSERT_GT(Device().FifoBytes(), 0u);
  Command(h, kFlush);
  EXPECT_EQ(Device().FifoBytes(), 0u);
  EXPECT_FALSE(Device().Acquiring());
  SimStream stream;
  Pump(h, 200, stream);
  // The status of the flush comes last: drained, no latch, no sample after.
  ASSERT_EQ(stream.statuses.size(), 2u);
  EXPECT_EQ(Word(stream.statuses[0], 0), 0x1u);
  EXPECT_EQ(Word(stream.statuses[1], 0), 0x10u);
  EXPECT_EQ(stream.statuses[1].sampleBytesBefore, stream.samples.size() * 4);
}

TEST_F(SimStreamTest, PatternsAndCalibration) {
  FT_HANDLE h = OpenPowered();
  const uint32_t block = 256;
  auto firstFrame = [&](uint32_t debug) {
    WriteRegister(h, kDebug, debug);
    SimStream stream = Acquire(h, 20);
    EXPECT_GE(stream.samples.size(), size_t{40} * block);
    stream.samples.resize(size_t{40} * block);
    return stream.samples;
  };
  auto sample = [&](const std::vector<int32_t>& s, uint32_t m, uint32_t i) { return s[size_t{m} * block + i]; };

  // Sine: one line per microphone at its bin, of amplitude A x B / 2.
  const std::vector<int32_t> sine = firstFrame(2);
  for (uint32_t m : {0u, 1u, 39u}) {
    const uint32_t bin = QelSimSineBin(m, block);
    EXPECT_EQ(bin, 8 + m);
    for (uint32_t b : {bin - 1, bin, bin + 1, 0u}) {
      std::complex<double> sum = 0;
      for (uint32_t i = 0; i < block; ++i)
        sum += static_cast<double>(sample(sine, m, i)) * std::polar(1.0, -2 * std::numbers::pi * b * i / block);
      const double expected = b == bin ? QEL_SIM_SINE_AMPLITUDE * block / 2.0 : 0.0;
      EXPECT_NEAR(std::abs(sum), expected, 1e-4 * QEL_SIM_SINE_AMPLITUDE * block) << "mic " << m << " bin " << b;
    }
  }
  // Noise: 24-bit values that differ between microphones.
  const std::vector<int32_t> noise = firstFrame(3);
  std::set<int32_t> distinct(noise.begin(), noise.end());
  EXPECT_GT(distinct.size(), noise.size() * 9 / 10);
  for (int32_t v : noise) ASSERT_TRUE(v >= -(1 << 23) && v < (1 << 23));
  EXPECT_NE(std::vector<int32_t>(noise.begin(), noise.begin() + block),
            std::vector<int32_t>(noise.begin() + block, noise.begin() + 2 * block));
  // Zero.
  const std::vector<int32_t> zero = firstFrame(4);
  EXPECT_TRUE(std::all_of(zero.begin(), zero.end(), [](int32_t v) { return v == 0; }));

  // Calibration: sample x coefficient / 65536, a coefficient of 0 as 1.0.
  WriteRegister(h, kCalibrationPort, 1u << 18 | 0x8000);   // microphone 1: 0.5
  WriteRegister(h, kCalibrationPort, 2u << 18 | 0x18000);  // microphone 2: 1.5
  WriteRegister(h, kCalibrationEnable, 1);
  const std::vector<int32_t> calibrated = firstFrame(1);
  for (uint32_t i = 0; i < block; i += 17) {
    EXPECT_EQ(sample(calibrated, 0, i), QelSimRampSample(0, 0, i));
    EXPECT_EQ(sample(calibrated, 1, i), QelSimRampSample(0, 1, i) / 2);
    EXPECT_EQ(sample(calibrated, 2, i), static_cast<int32_t>(int64_t{QelSimRampSample(0, 2, i)} * 3 / 2));
  }
  // Off again: the plain ramp.
  WriteRegister(h, kCalibrationEnable, 0);
  EXPECT_EQ(sample(firstFrame(1), 1, 5), QelSimRampSample(0, 1, 5));
}

// Frames that wait in the FIFO leave it as they were acquired: the noise
// goes on from frame to frame across packets that cut rows and frames, and
// a frame keeps the calibration of its acquisition when the gains change
// while it waits.
TEST_F(SimStreamTest, FramesLeaveTheFifoAsAcquired) {
  FT_HANDLE h = OpenPowered();
  const uint32_t mics = 40;
  const uint32_t block = 256;
  const size_t frameSamples = size_t{mics} * block;
  QelSimPattern expected;

  // Noise, read as it comes: the stream is the whole frames in order.
  WriteRegister(h, kDebug, 3);
  SimStream noise = Acquire(h, 50);
  ASSERT_GE(noise.samples.size(), 3 * frameSamples);
  expected.Start(QelSimPatternKind::Noise, mics, block);
  std::vector<int32_t> frame(frameSamples);
  for (size_t k = 0; k < noise.samples.size() / frameSamples; ++k) {
    expected.Fill(k, frame.data());
    ASSERT_TRUE(std::equal(frame.begin(), frame.end(), noise.samples.begin() + static_cast<std::ptrdiff_t>(k * frameSamples)))
        << "frame " << k;
  }

  // Ramp at 64 microphones and 128 kHz, unread for 100 ms with microphone
  // 1 at gain 0.5, so that frames wait in the FIFO behind a full receive
  // queue; then gain 2 for the frames after: those acquired by then keep 0.5.
  Largest(h);
  const size_t largeFrame = size_t{64} * block;
  WriteRegister(h, kDebug, 1);
  WriteRegister(h, kCalibrationPort, 1u << 18 | 0x8000);
  WriteRegister(h, kCalibrationEnable, 1);
  const uint64_t emittedBefore = Device().Stats().framesEmitted;
  Command(h, kStart);
  clock.AdvanceMs(100);
  ASSERT_GE(Device().FifoBytes(), 2 * largeFrame * 4);
  const uint64_t held = Device().Stats().framesEmitted - emittedBefore;
  WriteRegister(h, kCalibrationPort, 1u << 18 | 0x20000);
  SimStream ramp;
  Pump(h, 50, ramp);
  Command(h, kStop);
  Pump(h, 1000, ramp);
  const size_t frames = ramp.samples.size() / largeFrame;
  ASSERT_GT(frames, held + 1);
  EXPECT_EQ(Device().Stats().framesDropped, 0u);
  for (size_t k = 0; k < frames; ++k) {
    const int32_t* f = ramp.samples.data() + k * largeFrame;
    const int64_t plain = QelSimRampSample(k, 1, 7);
    ASSERT_EQ(f[block + 7], static_cast<int32_t>(k < held ? plain / 2 : plain * 2)) << "frame " << k;
    ASSERT_EQ(f[7], QelSimRampSample(k, 0, 7)) << "frame " << k;
  }
}

TEST_F(SimStreamTest, ConfiguredPatternAndPayloadSize) {
  QelSimDeviceConfig config;
  config.serial = "QS000002";
  config.pattern = QelSimPatternKind::Zero;
  config.maxPayloadBytes = 1000;
  bus.AddDevice(config);
  FT_HANDLE h = OpenPowered(0xC8, "QS000002");
  SimStream stream = Acquire(h, 50);
  ASSERT_FALSE(stream.samples.empty());
  EXPECT_TRUE(std::all_of(stream.samples.begin(), stream.samples.end(), [](int32_t v) { return v == 0; }));
  size_t previous = 0;
  for (size_t end : stream.samplePacketEnds) {
    EXPECT_LE((end - previous) * 4, 1000u);
    previous = end;
  }
  // The debug register chooses the ramp over the configured pattern.
  WriteRegister(h, kDebug, 1);
  stream = Acquire(h, 50);
  EXPECT_EQ(SimRampFrames(stream.samples, 40, 256).size(), 9u);
}

}  // namespace
