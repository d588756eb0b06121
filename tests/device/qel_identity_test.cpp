// The device object's identity: the communication test and its hardware
// information code, the identity registers it loads, the microphone count
// it derives and the program-area end it takes from BASE2.
#include <gtest/gtest.h>

#include "common/config/register_map.h"
#include "common/runtime/status_bits.h"
#include "tests/device/qel_fixture.h"
#include "tests/support/thrown_code.h"

namespace {

TEST_F(QelTest, CommTestWithoutRepliesFailsOnTheHardwareTypeAlone) {
  Qel& q = Make();
  Device().SetMuted(true);
  const uint64_t start = clock.NowNs();
  EXPECT_FALSE(q.CommTest());
  EXPECT_GE((clock.NowNs() - start) / 1000000u, Qel::kHwTypeWaitMs);
  EXPECT_GT(ReadRequests(QEL_REG_HW_TYPE), 1u);
  EXPECT_EQ(ReadRequests(QEL_REG_VHDL_REV), 0u);
  EXPECT_EQ(ReadRequests(QEL_REG_HREG), 0u);
  EXPECT_EQ(q.GetHwInfoCode(), 0u);
  EXPECT_FALSE(status.IsBitSet(QEL_STATUS_VHDL_COMM));
}

TEST_F(QelTest, CommTestPassesWithoutTheRevision) {
  QelSimDeviceConfig device;
  device.hwType = 6;
  device.hreg = 0xA5;
  Qel& q = Make(device);
  Device().MuteRegister(QEL_REG_VHDL_REV, true);
  EXPECT_TRUE(q.CommTest());
  EXPECT_EQ(q.GetHwInfoCode(), 0xA5u << 24 | 6u << 16);
  EXPECT_TRUE(status.IsBitSet(QEL_STATUS_VHDL_COMM));

  // The revision answered again: its low 16 bits only.
  Device().MuteRegister(QEL_REG_VHDL_REV, false);
  Device().PokeRegister(QEL_REG_VHDL_REV, 0x12345678);
  EXPECT_TRUE(q.CommTest());
  EXPECT_EQ(q.GetHwInfoCode(), 0xA5u << 24 | 6u << 16 | 0x5678u);
}

TEST_F(QelTest, OldRevisionsTakeTheFullSliceWithoutReadingIt) {
  QelSimDeviceConfig device;
  device.slice = 1023;
  Qel& q = MakeLinked(device);
  struct Case {
    uint32_t revision;
    uint32_t slice;
    uint32_t sliceReads;
  };
  for (const Case& c : {Case{375, 2047, 0}, Case{376, 1023, 1}, Case{375, 2047, 0}}) {
    Device().PokeRegister(QEL_REG_VHDL_REV, c.revision);
    config.Registers().RegisterSet(QEL_REG_SLICE, 5);
    const uint32_t before = ReadRequests(QEL_REG_SLICE);
    q.LoadRegisters();
    EXPECT_EQ(Reg(QEL_REG_SLICE), c.slice) << "revision " << c.revision;
    EXPECT_EQ(ReadRequests(QEL_REG_SLICE) - before, c.sliceReads) << "revision " << c.revision;
  }
}

TEST_F(QelTest, MicrophoneCountFollowsTheHardwareTypeUnlessTheDeviceGivesOne) {
  Qel& q = MakeLinked();
  struct Case {
    uint32_t hwType;
    uint32_t lastMic;
    uint32_t microphones;  // 0: refused
  };
  const Case cases[] = {
      {2, 0, 32}, {3, 0, 40}, {6, 0, 64}, {9, 0, 0}, {9, 12, 13}, {2, 12, 13},
      // A count no array has is device garbage, not a table size.
      {3, 0xFFFFFFFE, 0},
  };
  for (const Case& c : cases) {
    Device().PokeRegister(QEL_REG_HW_TYPE, c.hwType);
    Device().PokeRegister(QEL_REG_LAST_MIC, c.lastMic);
    config.Registers().CalCoeff().SetSize(7);
    const QelErrorCode code = ThrownCode([&] { q.LoadRegisters(); });
    const std::string what = "type " + std::to_string(c.hwType) + " last " + std::to_string(c.lastMic);
    if (c.microphones == 0) {
      EXPECT_EQ(code, QEL_ERR_UNKNOWN_HW_TYPE) << what;
      EXPECT_EQ(config.Registers().CalCoeff().NumElements(), 7u) << what;
      continue;
    }
    EXPECT_EQ(code, 0u) << what;
    EXPECT_EQ(Reg(QEL_REG_NUM_MICS), c.microphones) << what;
    for (const QelConfigDwordArray* table : {&config.Registers().CalCoeff(), &config.Registers().MicCoordX(),
                                             &config.Registers().MicCoordY()}) {
      EXPECT_EQ(table->NumElements(), c.microphones) << what;
    }
  }
}

TEST_F(QelTest, ProgramEndFollowsBase2AndNeverWrapsIntoTheProgram) {
  Qel& q = MakeLinked();
  struct Case {
    uint32_t base2;
    uint32_t programEnd;
  };
  const Case cases[] = {
      {0xFD0, 0xFE0000},
      {0x0, 0x10000},
      {0xFF0, 0x1000000},
      // ((BASE2 >> 4) + 1) << 16 beyond 32 bits: all of the flash stays
      // protected rather than the end wrapping to 0 or 64 KB.
      {0x100000, 0x1000000},
      {0xFFFFFFFF, 0x1000000},
  };
  for (const Case& c : cases) {
    Device().PokeRegister(QEL_REG_BASE2, c.base2);
    q.LoadRegisters();
    EXPECT_EQ(q.FlashStore().FlashBase(), c.programEnd) << "BASE2 " << std::hex << c.base2;
  }
  // Nothing above a 16 MB program end is reachable.
  uint8_t page[256];
  EXPECT_EQ(ThrownCode([&] { q.FlashReadPage(0xFFF000, page, QEL_FLASH_REGION_CONFIG); }), 0x23210307u);
}

}  // namespace
