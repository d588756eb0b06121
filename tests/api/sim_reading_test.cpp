// Settings and frame reading through the client library against QelService
// on the simulated device: the registers the device ends up with, and the
// simulator's ramp read back exactly in block and in scan order.
#include <cstdint>
#include <vector>

#include "QelApi.h"
#include "tests/api/sim_service_fixture.h"

namespace {

constexpr uint32_t kRegFormat = 38;
constexpr uint32_t kRegRateCode = 71;
constexpr uint32_t kBlockOrder = 0;
constexpr uint32_t kScanOrder = 1;

// The device's value of a register, read through the service.
uint32_t DeviceRegister(uint32_t reg) {
  uint32_t value = 0;
  uint32_t valid = 0;
  EXPECT_EQ(Qel00000002(reg, &value, &valid), 0u) << reg;
  EXPECT_NE(valid, 0u) << reg;
  return value;
}

using SimReading = SimServiceTest;

TEST_F(SimReading, RateAndBlockSizeReachTheDevice) {
  // Rates of the device's family by their code; block sizes by their code
  // in bits 4 to 6 of the format register.
  const struct {
    uint32_t rate;
    uint32_t code;
  } rates[] = {{50000, 0}, {25000, 2}, {10000, 5}};
  for (const auto& row : rates) {
    ASSERT_EQ(QelSetSampleRate(row.rate), 0u) << row.rate;
    EXPECT_EQ(DeviceRegister(kRegRateCode), row.code) << row.rate;
  }
  const struct {
    uint32_t block;
    uint32_t code;
  } blocks[] = {{64, 1}, {128, 2}, {2048, 6}};
  for (const auto& row : blocks) {
    ASSERT_EQ(QelSetBlockSize(row.block), 0u) << row.block;
    EXPECT_EQ(DeviceRegister(kRegFormat) >> 4 & 7, row.code) << row.block;
  }
}

TEST_F(SimReading, RampFramesExactInBothOrders) {
  constexpr uint32_t kBlock = 128;
  Configure(25000, kBlock, false);
  uint32_t mics = 0;
  ASSERT_EQ(QelGetMicrophoneCount(&mics), 0u);
  ASSERT_GT(mics, 0u);
  const uint32_t values = mics * kBlock;
  for (const uint32_t order : {kBlockOrder, kScanOrder}) {
    const ReadFrames frames = Acquire(0.5, order, values);
    ASSERT_GT(frames.td.size(), 10u) << "order " << order;
    EXPECT_TRUE(frames.fd.empty());
    // Frame numbers follow one another: no frame lost or repeated.
    const uint32_t first = static_cast<uint32_t>(frames.td[0][0]) >> 20;
    size_t wrong = 0;
    for (size_t k = 0; k < frames.td.size(); ++k) {
      const std::vector<int32_t>& frame = frames.td[k];
      const auto number = static_cast<uint32_t>(first + k);
      for (uint32_t m = 0; m < mics; ++m) {
        for (uint32_t i = 0; i < kBlock; ++i) {
          const size_t at = order == kBlockOrder ? size_t{m} * kBlock + i : size_t{i} * mics + m;
          if (frame[at] != RampSample(number, m, i)) ++wrong;
        }
      }
    }
    EXPECT_EQ(wrong, 0u) << "order " << order << ", " << frames.td.size() << " frames";
  }
}

}  // namespace
