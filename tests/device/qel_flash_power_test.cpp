// The device object's flash guards and paths, flash chip selection,
// acquisition commands, power and destruction, against the simulated
// device on the test clock.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <vector>

#include "common/config/register_map.h"
#include "common/runtime/status_bits.h"
#include "service/flash/flash_block_header.h"
#include "tests/device/qel_fixture.h"
#include "tests/support/thrown_code.h"

namespace {

constexpr uint32_t kConfig = QEL_FLASH_REGION_CONFIG;
constexpr uint32_t kOem = QEL_FLASH_REGION_OEM;
constexpr uint32_t kGp = QEL_FLASH_REGION_GP;
constexpr uint32_t kAny = QEL_FLASH_REGION_ANY;

TEST_F(QelTest, FlashGuardConfinesEveryAccessToItsArea) {
  Qel& q = MakeOpen();
  // The addresses below are chosen around this base, so another base would make the table
  // meaningless.
  ASSERT_EQ(q.FlashStore().FlashBase(), 0xFE0000u);
  struct Case {
    uint32_t address;
    uint32_t region;
    QelErrorCode code;
  };
  // The cases pin the borders above the base. GP takes 0xFE0F00 but not 0xFE1000, OEM takes
  // 0xFE1000 and 0xFEFF00 but not 0xFE0800, and configuration takes 0xFF0000 but not 0xFE0000. The
  // code tells which check refused: 0x23210307 below the base whatever the region, even ANY;
  // 0x23220307 for a mix-up between configuration and the two lower areas; 0x23230307 for one
  // between GP and OEM.
  const Case cases[] = {
      {0xFE0800, kOem, 0x23230307},     {0xFE1000, kGp, 0x23230307},   {0xFE0000, kConfig, 0x23220307},
      {0xFF1000, kOem, 0x23220307},     {0xFF0000, kGp, 0x23220307},   {0x100000, kAny, 0x23210307},
      {0xFDFF00, kConfig, 0x23210307},
      // The store's internal value is no region a request may name.
      {0xFFF000, QEL_FLASH_REGION_INTERNAL, 0x23202307}, {0x000000, QEL_FLASH_REGION_INTERNAL, 0x23202307},
      {0xFE1000, kOem, 0},              {0xFEFF00, kOem, 0},           {0xFE0F00, kGp, 0},
      {0xFF0000, kConfig, 0},           {0xFE0000, kAny, 0},           {0xFFFFFF00, kConfig, 0},
  };
  std::array<uint8_t, 256> page{};
  for (const Case& c : cases) {
    EXPECT_EQ(ThrownCode([&] { q.FlashReadPage(c.address, page.data(), c.region); }), c.code)
        << std::hex << c.address << " region " << c.region;
  }
  // Refused writes and erases reach no chip.
  std::vector<uint8_t> data(4096, 0x5A);
  EXPECT_EQ(ThrownCode([&] { q.FlashWriteSubsector(0x100000, data.data(), kAny); }), 0x23210307u);
  EXPECT_EQ(ThrownCode([&] { q.FlashEraseSubsector(0xFE0000, kConfig); }), 0x23220307u);
  EXPECT_EQ(ThrownCode([&] { q.FlashWriteSubsector(0xFFF000, data.data(), QEL_FLASH_REGION_INTERNAL); }),
            0x23202307u);
  // Both counts run from the creation of the device, so this also requires that opening it neither
  // erases nor programs.
  EXPECT_EQ(Device().Stats().flashErases, 0u);
  EXPECT_EQ(Device().Stats().flashPrograms, 0u);
}

TEST_F(QelTest, FlashIsClosedUntilTheProgramEndIsKnown) {
  // Make powers the device but does not open it, so the flash base is still unknown. The guarded
  // and the internal read must both refuse with the same code, before a single byte is read from
  // the chip.
  Qel& q = Make();
  std::vector<uint8_t> buffer(4096);
  EXPECT_EQ(ThrownCode([&] { q.FlashReadPage(0xFFF000, buffer.data(), kConfig); }), 0x23202307u);
  EXPECT_EQ(ThrownCode([&] { q.FlashReadSubsectorInternal(0, buffer.data()); }), 0x23202307u);
  EXPECT_EQ(Device().Stats().flashByteReads, 0u);
}

TEST_F(QelTest, FlashPathsReadAndWriteTheChip) {
  Qel& q = MakeOpen();
  std::vector<uint8_t> buffer(4096);
  q.FlashReadPage(0xFFF000, buffer.data(), kConfig);
  // Seven bytes take in the zero byte behind the text, so a longer name that starts with HEADER
  // would fail.
  EXPECT_EQ(std::memcmp(buffer.data() + offsetof(TQelBlockHeader, Name), "HEADER", 7), 0);

  std::vector<uint8_t> data(4096);
  // As 7 is odd, every run of 256 bytes holds each value once: byte 36 is 253 and byte 37 is 260,
  // stored as 4. A shift by one byte therefore shows.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
  q.FlashWriteSubsector(0xFE0000, data.data(), kGp);
  // Looking at the chip directly keeps a write error apart from an error of the read that follows.
  EXPECT_EQ(Device().FlashBytes(QelSimDevice::kFlashMain, 0xFE0000, 4096), data);
  q.FlashReadSubsector(0xFE0000, buffer.data(), kGp);
  EXPECT_EQ(buffer, data);

  // The store's own copies reach the program area.
  q.FlashReadSubsectorInternal(0, buffer.data());
  // Address 0 lies below the flash base, where FlashReadPage refuses a request; only the internal
  // read gets there, and only once the device is open.
  EXPECT_EQ(std::memcmp(buffer.data(), QEL_SIM_PROGRAM_MAGIC, sizeof QEL_SIM_PROGRAM_MAGIC), 0);
}

TEST_F(QelTest, FlashSelectionNeedsASeries2Device) {
  QelSimDeviceConfig series1;
  // Make copies the series into the controller kind, so the device object sees a series 1
  // controller.
  series1.series = 1;
  Qel& q = MakeOpen(series1);
  EXPECT_FALSE(q.FlashSelect(QEL_FLASH_ID_REFERENCE));
  EXPECT_NE(Log().find("Operation requires Series-02 device"), std::string::npos);
  // Code 0: the worker finds the device again.
  try {
    // The try block is needed because the code thrown is 0, and ThrownCode also gives 0 for a call
    // that returns normally.
    q.FlashSelectEx(QEL_FLASH_ID_REFERENCE);
    ADD_FAILURE() << "no code thrown";
  } catch (QelErrorCode code) {
    EXPECT_EQ(code, 0u);
  }
}

TEST_F(QelTest, FlashSelectionSwitchesAndConfirmsTheChip) {
  Qel& q = MakeOpen();
  EXPECT_TRUE(q.FlashSelect(QEL_FLASH_ID_REFERENCE));
  EXPECT_EQ(Device().FlashInUse(), QelSimDevice::kFlashReference);
  EXPECT_NE(Log().find("Selecting flash: id="), std::string::npos);
  // The reference chip is in use by now, so this is a real change back. FlashSelectEx reports
  // failure by throwing, so returning at all is part of the check.
  q.FlashSelectEx(QEL_FLASH_ID_MAIN);
  EXPECT_EQ(Device().FlashInUse(), QelSimDevice::kFlashMain);
  EXPECT_TRUE(Device().Powered());
}

TEST_F(QelTest, StartNeedsTheCalibrationWhenCalibrationIsOn) {
  QelSimDeviceConfig device;
  // This image leaves the device uncalibrated, while the calibration register still reads 1 after
  // opening; the start is refused only for the two together.
  device.flashMain = "builtin:fresh";
  Qel& q = MakeOpen(device);
  ASSERT_EQ(Reg(QEL_REG_CAL_EN), 1u);
  EXPECT_EQ(ThrownCode([&] { q.CommandWrite(8); }), QEL_ERR_NOT_CALIBRATED);
  // The refusal comes before anything is sent or marked: the device counts no start and the
  // acquisition bit stays clear.
  EXPECT_EQ(Device().Stats().starts, 0u);
  EXPECT_FALSE(status.IsBitSet(QEL_STATUS_API_IO));

  // Calibration off: the start goes out.
  q.RegisterWrite(QEL_REG_CAL_EN, 0);
  q.CommandWrite(8);
  EXPECT_EQ(Device().Stats().starts, 1u);
  EXPECT_TRUE(status.IsBitSet(QEL_STATUS_API_IO));
}

TEST_F(QelTest, StartAndStopSetAndClearAcquisition) {
  Qel& q = MakeOpen();
  // Both overflow bits are set by hand first, as otherwise their clearing by the start command
  // could not be seen.
  status.SetBits(QEL_STATUS_OVERFLOW | QEL_STATUS_QEL_OVERFLOW);
  // Stops are compared with this count and not with zero, so stops sent while opening do not
  // matter.
  const uint64_t stops = Device().Stats().stops;
  q.CommandWrite(8);
  EXPECT_TRUE(status.IsBitSet(QEL_STATUS_API_IO));
  EXPECT_FALSE(status.IsBitSet(QEL_STATUS_OVERFLOW) || status.IsBitSet(QEL_STATUS_QEL_OVERFLOW));
  EXPECT_TRUE(Device().Acquiring());
  q.CommandWrite(9);
  EXPECT_FALSE(status.IsBitSet(QEL_STATUS_API_IO));
  EXPECT_FALSE(Device().Acquiring());
  EXPECT_EQ(Device().Stats().stops, stops + 1);
  const std::string log = Log();
  EXPECT_NE(log.find("CommandWrite: Setting QEL_STATUS_API_IO, Clearing QEL_STATUS_OVERFLOW, QEL_STATUS_QEL_OVERFLOW"),
            std::string::npos);
  EXPECT_NE(log.find("CommandWrite: Clearing QEL_STATUS_API_IO"), std::string::npos);
}

TEST_F(QelTest, OpenWithThePowerOffStaysClosedWithoutError) {
  Qel& q = Make({}, false);
  // Open returns normally here, so a caller has to ask IsOpen to learn whether the device is
  // usable.
  EXPECT_EQ(ThrownCode([&] { q.Open(); }), 0u);
  EXPECT_FALSE(q.IsOpen() || q.IsConnected() || q.IsLoaded());
}

TEST_F(QelTest, UnknownControllerKindSwitchesNothing) {
  Qel& q = MakeOpen();
  // The kind is changed only after opening, because Make needs a valid one to switch the power on.
  config.Array().Controller().ControllerKind = 3;
  const uint64_t powerOns = Device().Stats().powerOns;
  EXPECT_EQ(ThrownCode([&] { q.SetPowerState(true); }), QEL_ERR_DEFAULT_CASE);
  EXPECT_EQ(ThrownCode([&] { q.SetPowerState(false); }), QEL_ERR_DEFAULT_CASE);
  // The power was on before, so this catches a switch-off that got through; the unchanged count
  // below catches a repeated switch-on, which the power state alone would not show.
  EXPECT_TRUE(Device().Powered());
  EXPECT_EQ(Device().Stats().powerOns, powerOns);
}

// A device dropped mid-acquisition (lost or rescanned) is left as it is.
TEST_F(QelTest, DestructionSendsNothingAndKeepsThePower) {
  Qel& q = MakeOpen();
  q.CommandWrite(8);
  ASSERT_TRUE(Device().Acquiring());
  // A copy of the counters, taken after the start, so that just the effects of the destructor lie
  // between the two snapshots.
  const QelSimStats before = Device().Stats();
  // The reference q dangles from here on; the simulated device belongs to the bus and can still be
  // examined.
  qel.reset();
  const QelSimStats after = Device().Stats();
  EXPECT_EQ(after.unitsDecoded, before.unitsDecoded);
  EXPECT_EQ(after.stops, before.stops);
  EXPECT_EQ(after.flushes, before.flushes);
  EXPECT_EQ(after.powerOns, before.powerOns);
  EXPECT_TRUE(Device().Powered());
  EXPECT_TRUE(Device().Acquiring());
  // The status word describes the device object and not the hardware: the acquisition bit is
  // cleared although the simulated device goes on acquiring.
  EXPECT_EQ(status.Value() & (QEL_STATUS_QEL | QEL_STATUS_OPEN | QEL_STATUS_VHDL_COMM | QEL_STATUS_API_IO), 0u);
  EXPECT_NE(Log().find("QEL dtor: Clearing QEL_STATUS_QEL, QEL_STATUS_OPEN, QEL_STATUS_VHDL_COMM, QEL_STATUS_API_IO, "
                       "QEL_STATUS_OVERFLOW, QEL_STATUS_QEL_OVERFLOW"),
            std::string::npos);
}

}  // namespace
