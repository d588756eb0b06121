// The device object's path from a found bridge to a loaded, open device:
// communication test, identity registers, flash configuration, the
// configuration's registers sent, power switching; against the simulated
// device on the test clock.
#include <gtest/gtest.h>

#include "common/config/register_map.h"
#include "common/runtime/status_bits.h"
#include "tests/device/qel_fixture.h"
#include "tests/support/thrown_code.h"

namespace {

constexpr uint32_t kRegCalibrationFlags = 195;

TEST_F(QelTest, OpenTestsLinkLoadsFlashAndSendsTheConfiguration) {
  QelSimDeviceConfig device;
  device.hwType = 3;
  device.vhdlRev = 400;
  device.hreg = 2;
  Qel& q = MakeOpen(device);

  EXPECT_TRUE(status.IsBitSet(QEL_STATUS_VHDL_COMM | QEL_STATUS_QEL | QEL_STATUS_OPEN));
  EXPECT_EQ(q.GetHwInfoCode(), 2u << 24 | 3u << 16 | 400u);
  EXPECT_EQ(q.GetFtdiSerialNumber(), "QS000001");
  // Identity registers, and the microphone count from the hardware type.
  EXPECT_EQ(Reg(QEL_REG_VHDL_REV), 400u);
  EXPECT_EQ(Reg(QEL_REG_NUM_MICS), 40u);
  EXPECT_EQ(config.Registers().CalCoeff().NumElements(), 40u);
  EXPECT_EQ(q.FlashStore().FlashBase(), 0xFE0000u);
  // The flash configuration.
  EXPECT_EQ(config.Array().Controller().FlashFormat, 2u);
  EXPECT_EQ(config.Array().Controller().Model, "QEL-SIM-S02");
  EXPECT_EQ(q.GetArraySerialNumber(), "SIM0001");
  EXPECT_EQ(Reg(kRegCalibrationFlags) & 1u, 1u);
  // The configuration's device registers reached the device.
  for (uint8_t reg : {QEL_REG_STATUS_EN, QEL_REG_CAL_EN, QEL_REG_SKIP, QEL_REG_FMT, QEL_REG_SR_CODE}) {
    EXPECT_EQ(Device().Register(reg), Reg(reg)) << "register " << int(reg);
  }
  // No camera beside the device: closed, and off in the configuration.
  EXPECT_EQ(Reg(QEL_REG_CAMERA_EN), 0u);
  EXPECT_FALSE(status.IsBitSet(QEL_STATUS_CAMERA));

  const std::string log = Log();
  EXPECT_NE(log.find("QEL ctor: Clearing QEL_STATUS_QEL, QEL_STATUS_OPEN, QEL_STATUS_VHDL_COMM, QEL_STATUS_API_IO, "
                     "QEL_STATUS_OVERFLOW, QEL_STATUS_QEL_OVERFLOW"),
            std::string::npos);
  EXPECT_NE(log.find("CommTest: Setting QEL_STATUS_VHDL_COMM"), std::string::npos);
  EXPECT_NE(log.find("LoadConfiguration: Setting QEL_STATUS_QEL"), std::string::npos);
  EXPECT_NE(log.find("Open: Setting QEL_STATUS_OPEN"), std::string::npos);

  EXPECT_EQ(ThrownCode([&] { q.Open(); }), QEL_ERR_DEVICE_IN_USE);
  ExpectCleanDecode();
}

// A device with an erased flash is given a configuration (the controller's
// identity and empty array, microphone and camera blocks), which then loads;
// a factory restore copies "CAL0" into "CAL" of a configured device.
TEST_F(QelTest, InitializedControllerLoadsItsNewConfiguration) {
  QelSimDeviceConfig device;
  device.flashMain = "builtin:erased";
  Qel& q = MakeLinked(device);
  q.LoadConfiguration(false);
  q.InitializeQel("QEL-TEST", "T0001", "Test controller");
  q.LoadConfiguration(true);
  EXPECT_EQ(config.Array().Controller().FlashFormat, 2u);
  EXPECT_EQ(config.Array().Controller().Model, "QEL-TEST");
  EXPECT_EQ(config.Array().Controller().Sn, "T0001");
  EXPECT_EQ(config.Array().Controller().Desc, "Test controller");

  q.InitializeArray("ARR-1", "A0001", "Test array", "v1");
  q.LoadConfiguration(true);
  EXPECT_EQ(q.GetArraySerialNumber(), "A0001");
  ExpectCleanDecode();
}

// The client counts the initial skip in frames, the device in samples.
TEST_F(QelTest, InitialSkipIsSentInSamplesAndReadInFrames) {
  Qel& q = MakeOpen();
  q.RegisterWrite(QEL_REG_BLOCKSIZE, 256);
  ASSERT_EQ(config.Registers().FrameSize(), 40u * 256u);

  q.RegisterWrite(QEL_REG_INIT_SKIP, 3);
  EXPECT_EQ(Reg(QEL_REG_INIT_SKIP), 30720u);
  EXPECT_EQ(Device().Register(QEL_REG_INIT_SKIP), 30720u);
  EXPECT_EQ(ReadBack(QEL_REG_INIT_SKIP), 3u);

  // A skip of more samples than the register holds is refused before
  // anything is stored or sent.
  EXPECT_EQ(ThrownCode([&] { q.RegisterWrite(QEL_REG_INIT_SKIP, 0x80000000u / 10240u + 1u + 0x40000u); }),
            QEL_ERR_PARAM_OUT_OF_RANGE);
  EXPECT_EQ(Reg(QEL_REG_INIT_SKIP), 30720u);
  EXPECT_EQ(Device().Register(QEL_REG_INIT_SKIP), 30720u);

  // Without microphones the frame size is 0: the read answers the samples.
  q.RegisterWrite(QEL_REG_LAST_MIC, 0xFFFFFFFFu);
  ASSERT_EQ(config.Registers().FrameSize(), 0u);
  EXPECT_EQ(ReadBack(QEL_REG_INIT_SKIP), 30720u);
}

TEST_F(QelTest, PowerOffDropsOpenLoadedAndLink) {
  Qel& q = MakeOpen();
  ASSERT_TRUE(Device().Powered());
  q.SetPowerState(false);
  EXPECT_FALSE(Device().Powered());
  EXPECT_FALSE(status.IsBitSet(QEL_STATUS_OPEN));
  EXPECT_FALSE(status.IsBitSet(QEL_STATUS_QEL));
  EXPECT_FALSE(status.IsBitSet(QEL_STATUS_VHDL_COMM));
  EXPECT_NE(Log().find("Close: Clearing QEL_STATUS_OPEN"), std::string::npos);

  // Power on does not restore them: the worker's test and load do.
  q.SetPowerState(true);
  EXPECT_TRUE(Device().Powered());
  EXPECT_FALSE(q.IsConnected() || q.IsLoaded() || q.IsOpen());
  q.Open();
  EXPECT_TRUE(q.IsConnected() && q.IsLoaded() && q.IsOpen());
}

}  // namespace
