// The FFT feed: TD frames assembled across packets, transformed per
// microphone and routed as FD frames, with and without overlap.
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <vector>

#include "common/channel/channel_ids.h"
#include "common/config/register_map.h"
#include "service/dsp/qel_fft.h"
#include "tests/device/reader_fixture.h"
#include "tests/support/thrown_code.h"

namespace {

constexpr uint32_t kMics = 2;
constexpr uint32_t kBlock = 64;
constexpr size_t kFrameBytes = kMics * kBlock * 4;

// A microphone's sample at a time (samples per microphone since the start).
using Signal = std::function<int32_t(uint32_t mic, uint32_t t)>;

// The TD stream of `frames` frames, microphone-major per frame.
std::vector<int32_t> TdStream(const Signal& signal, uint32_t frames) {
  std::vector<int32_t> s;
  for (uint32_t f = 0; f < frames; ++f) {
    for (uint32_t m = 0; m < kMics; ++m) {
      for (uint32_t j = 0; j < kBlock; ++j) s.push_back(signal(m, f * kBlock + j));
    }
  }
  return s;
}

// Sample packets of n samples each (the last one shorter).
Bytes Packets(const std::vector<int32_t>& samples, size_t n) {
  std::vector<Bytes> parts;
  for (size_t at = 0; at < samples.size(); at += n) {
    const auto end = samples.begin() + static_cast<std::ptrdiff_t>(std::min(samples.size(), at + n));
    parts.push_back(Packet(QEL_PACKET_SAMPLES, Samples({samples.begin() + static_cast<std::ptrdiff_t>(at), end})));
  }
  return Concat(parts);
}

// Bins 0 to B/2 - 1 of a rectangular-window DFT in double precision, for
// each microphone of the block that starts at time t0 (times before 0 are 0).
std::vector<std::complex<double>> Reference(const Signal& signal, int64_t t0) {
  std::vector<std::complex<double>> bins;
  for (uint32_t m = 0; m < kMics; ++m) {
    for (uint32_t k = 0; k < kBlock / 2; ++k) {
      std::complex<double> sum;
      for (uint32_t j = 0; j < kBlock; ++j) {
        const int64_t t = t0 + j;
        const double x = t < 0 ? 0.0 : signal(m, static_cast<uint32_t>(t));
        sum += x * std::polar(1.0, -2 * M_PI * j * k / kBlock);
      }
      bins.push_back(sum);
    }
  }
  return bins;
}

std::vector<std::complex<double>> FdBins(const Bytes& frame) {
  std::vector<float> values(frame.size() / 4);
  std::memcpy(values.data(), frame.data(), frame.size());
  std::vector<std::complex<double>> bins;
  for (size_t i = 0; i + 1 < values.size(); i += 2) bins.emplace_back(values[i], values[i + 1]);
  return bins;
}

void ExpectBins(const std::vector<std::complex<double>>& got, const std::vector<std::complex<double>>& want) {
  ASSERT_EQ(got.size(), want.size());
  double scale = 1;
  for (const auto& w : want) scale = std::max(scale, std::abs(w));
  for (size_t i = 0; i < got.size(); ++i) EXPECT_LT(std::abs(got[i] - want[i]), 1e-4 * scale) << "bin " << i;
}

int32_t Ramp(uint32_t mic, uint32_t t) { return static_cast<int32_t>((t * 7 + mic * 13) % 101) - 50; }

// A sine centred on bin 4, a different amplitude per microphone.
int32_t Sine(uint32_t mic, uint32_t t) {
  return static_cast<int32_t>(std::lround((1000.0 + 500 * mic) * std::sin(2 * M_PI * 4 * t / kBlock)));
}

class ReaderFftTest : public ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    Registers().RegisterSet(QEL_REG_FFT_WINDOW, QEL_FFT_WINDOW_RECTANGULAR);
  }
  // Nothing was ever written to the channel.
  bool Untouched(uint32_t channel) { return mService->BytesFree(channel) == QEL_DATA_CHANNEL_BYTES; }
};

// Packets of 100 samples: the second one ends frame 1 and starts frame 2,
// whose FD frame must come from the rest of that packet.
TEST_F(ReaderFftTest, FramesAcrossPacketsMatchAReferenceTransform) {
  Start(kMics, kBlock, 1, 1);
  const std::vector<int32_t> td = TdStream(Ramp, 3);
  Feed(Packets(td, 100));
  EXPECT_EQ(Receive(QEL_CHANNEL_TD, td.size() * 4), Samples(td));
  for (uint32_t f = 0; f < 3; ++f) {
    SCOPED_TRACE(f);
    ExpectBins(FdBins(Receive(QEL_CHANNEL_FD, kFrameBytes)), Reference(Ramp, int64_t{f} * kBlock));
  }
}

TEST_F(ReaderFftTest, FdWithoutTd) {
  Start(kMics, kBlock, 0, 1);
  Feed(Packets(TdStream(Ramp, 2), 128));
  ExpectBins(FdBins(Receive(QEL_CHANNEL_FD, kFrameBytes)), Reference(Ramp, 0));
  ExpectBins(FdBins(Receive(QEL_CHANNEL_FD, kFrameBytes)), Reference(Ramp, kBlock));
  EXPECT_TRUE(Untouched(QEL_CHANNEL_TD));
}

// With overlap every TD frame k gives two FD frames: the block from half a
// block before it (zeros before the start) and its own block.
TEST_F(ReaderFftTest, OverlapGivesTwoFdFramesPerTdFrame) {
  constexpr uint32_t kFrames = 3;
  Start(kMics, kBlock, 1, 1, 1);
  Feed(Packets(TdStream(Sine, kFrames), 90));
  std::vector<std::vector<std::complex<double>>> fd;
  for (uint32_t i = 0; i < 2 * kFrames; ++i) {
    SCOPED_TRACE(i);
    fd.push_back(FdBins(Receive(QEL_CHANNEL_FD, kFrameBytes)));
    ASSERT_EQ(fd.back().size(), kMics * kBlock / 2);
    ExpectBins(fd.back(), Reference(Sine, int64_t{i} * kBlock / 2 - kBlock / 2));
  }
  // A bin-centred sine has the same magnitude spectrum in both frames of a
  // unit once the zero-padded start is past.
  for (uint32_t i = 2; i < 2 * kFrames; ++i) {
    for (size_t b = 0; b < fd[i].size(); ++b) EXPECT_NEAR(std::abs(fd[i][b]), std::abs(fd[1][b]), 0.5) << i << " " << b;
  }
}

// A later start begins the overlap anew.
TEST_F(ReaderFftTest, OverlapRestartsWithEveryStart) {
  Start(kMics, kBlock, 0, 1, 1);
  Feed(Packets(TdStream(Sine, 1), 128));
  Receive(QEL_CHANNEL_FD, 2 * kFrameBytes);
  mReader->PreStart();
  Feed(Packets(TdStream(Sine, 1), 128));
  ExpectBins(FdBins(Receive(QEL_CHANNEL_FD, kFrameBytes)), Reference(Sine, -int64_t{kBlock} / 2));
}

TEST_F(ReaderFftTest, StartRefusesABlockSizeWithoutCodeOrNoMicrophones) {
  Registers().RegisterSet(QEL_REG_NUM_MICS, 0);
  EXPECT_EQ(ThrownCode([&] { mReader->PreStart(); }), QEL_ERR_BLOCKSIZE_OR_MICS);
  // Block size 32 has a code only in debug mode; leaving it keeps 32 stored.
  Registers().RegisterSet(QEL_REG_NUM_MICS, kMics);
  Registers().RegisterSet(QEL_REG_CONFIG_DEBUG, 1);
  Registers().RegisterSet(QEL_REG_BLOCKSIZE, 32);
  Registers().RegisterSet(QEL_REG_CONFIG_DEBUG, 0);
  EXPECT_EQ(ThrownCode([&] { mReader->PreStart(); }), QEL_ERR_BLOCKSIZE_OR_MICS);
  // A microphone count whose frame cannot be buffered never reaches a
  // start: the register image refuses it and keeps the count it had.
  Registers().RegisterSet(QEL_REG_BLOCKSIZE, 2048);
  EXPECT_EQ(ThrownCode([&] { Registers().RegisterSet(QEL_REG_NUM_MICS, 0x80000000u); }), QEL_ERR_PARAM_OUT_OF_RANGE);
  EXPECT_EQ(Registers().RegisterGet(QEL_REG_NUM_MICS), kMics);
}

// The FFT follows the block size at start; a block size written while
// running makes no transform run at another size than the one started.
TEST_F(ReaderFftTest, NoTransformAtAnotherSizeThanStarted) {
  Registers().RegisterSet(QEL_REG_BLOCKSIZE, 128);
  Start(kMics, kBlock, 0, 1);
  EXPECT_EQ(mReader->FftSize(), kBlock);
  Registers().RegisterSet(QEL_REG_BLOCKSIZE, 2048);
  mReader->UpdateFftObject();
  ASSERT_EQ(mReader->FftSize(), 2048u);
  Feed(Packets(TdStream(Ramp, 4), 128));
  EXPECT_TRUE(Untouched(QEL_CHANNEL_FD));
}

}  // namespace
