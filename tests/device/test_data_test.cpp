#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/config/config_registers.h"
#include "common/config/register_map.h"
#include "service/device/test_data.h"

namespace {

constexpr uint32_t kBlock = 256;
constexpr uint32_t kMics = 32;

struct Signal {
  Signal(uint32_t frequency, uint32_t amplitude) {
    registers.RegisterSet(QEL_REG_NUM_MICS, kMics);
    registers.RegisterSet(QEL_REG_BLOCKSIZE, kBlock);
    // Register 72 naming no family: the rate is not checked against one.
    registers.RegisterSet(QEL_REG_SR_LIST, 0);
    registers.RegisterSet(QEL_REG_SAMPLE_RATE, 50000);
    data.SetSignal(frequency, amplitude);
    data.Init();
  }
  // `frames` whole frames; the samples of microphone m, in time order.
  std::vector<std::vector<int32_t>> Mics(int frames) {
    std::vector<std::vector<int32_t>> mics(kMics);
    std::vector<int32_t> frame(kBlock * kMics);
    for (int f = 0; f < frames; ++f) {
      data.Fill(frame.data(), frame.size());
      for (uint32_t m = 0; m < kMics; ++m) {
        mics[m].insert(mics[m].end(), frame.begin() + m * kBlock, frame.begin() + (m + 1) * kBlock);
      }
    }
    return mics;
  }
  QelConfigRegisters registers;
  QelTestData data{registers};
};

// Counts of equal values in a row, with the values.
std::vector<std::pair<int32_t, int>> Runs(const std::vector<int32_t>& samples, size_t n) {
  std::vector<std::pair<int32_t, int>> runs;
  for (size_t i = 0; i < n; ++i) {
    if (runs.empty() || runs.back().first != samples[i]) runs.push_back({samples[i], 0});
    ++runs.back().second;
  }
  return runs;
}

TEST(TestSignal, SquareWaveWithPhaseByMicrophone) {
  Signal s(1000, 1000);
  ASSERT_TRUE(s.data.Active());
  EXPECT_EQ(s.data.HalfPeriod(), 25u);
  const auto mics = s.Mics(2);
  using R = std::vector<std::pair<int32_t, int>>;
  EXPECT_EQ(Runs(mics[0], 100), (R{{0, 25}, {1000, 25}, {-950, 25}, {1000, 25}}));
  EXPECT_EQ(Runs(mics[3], 69), (R{{0, 19}, {1000, 25}, {-950, 25}}));
  // Microphone 20 starts at phase 40, past the half period: it toggles at
  // its first sample instead of staying at 0.
  EXPECT_EQ(Runs(mics[20], 51), (R{{0, 1}, {1000, 25}, {-950, 25}}));
  // The phase runs on across blocks: microphone 0's half period from
  // sample 250 crosses into its second block whole.
  EXPECT_EQ(Runs({mics[0].begin() + 250, mics[0].begin() + 280}, 30), (R{{-950, 25}, {1000, 5}}));
}

// A frequency above half the sample rate gives a half period of 0, which
// the counter, counting from 1 after each sample, does not reach: the
// signal is on and every sample is 0.
TEST(TestSignal, AHalfPeriodOfZeroKeepsEverySampleAtZero) {
  for (const uint32_t frequency : {25001u, 50000u, 1000000u}) {
    SCOPED_TRACE(frequency);
    Signal s(frequency, 1000);
    ASSERT_TRUE(s.data.Active());
    EXPECT_EQ(s.data.HalfPeriod(), 0u);
    for (const auto& mic : s.Mics(2)) EXPECT_EQ(mic, std::vector<int32_t>(2 * kBlock, 0));
  }
}

TEST(TestSignal, NewAmplitudeAtTheNextHalfPeriodChange) {
  Signal s(1000, 1000);
  std::vector<int32_t> block(kBlock);
  s.data.Fill(block.data(), 30);  // microphone 0: 25 zeros, 5 x 1000
  s.data.SetSignal(1000, 2000);
  s.data.Fill(block.data(), 50);
  EXPECT_EQ(block[19], 1000);
  EXPECT_EQ(block[20], -1900);  // -(2000 x 0.95)
}

TEST(TestSignal, StaysInactiveWhenAValueIsZeroOrUnset) {
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 1000}, {1000, 0}, {QEL_REG_UNSET, 1000}, {1000, QEL_REG_UNSET}};
  for (const auto& [frequency, amplitude] : cases) {
    SCOPED_TRACE(frequency);
    Signal s(frequency, amplitude);
    EXPECT_FALSE(s.data.On());
    EXPECT_FALSE(s.data.Active());
    std::vector<int32_t> block(kBlock, 7);
    s.data.Fill(block.data(), block.size());
    EXPECT_EQ(block, std::vector<int32_t>(kBlock, 7));
  }
}

}  // namespace
