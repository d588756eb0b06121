/*
 * Tests the simulated device from the host's side, mostly through the D2XX calls that
 * QelFtSetBackendForTest routes to a simulator bus. Each test opens a handle, sends encoded
 * requests, moves a virtual clock past boot or flash times and compares the replies with the
 * device's own state and counters. The fixture puts one series 2 device on the shared bus; tests
 * that need a second one add it themselves. Power and FIFO mode come first, because a device drops
 * what the host sends before it has booted in FIFO mode.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ftdi/d2xx.h"
#include "service/device/ft_interface.h"
#include "sim/sim_ft_backend.h"
#include "tests/sim/sim_bus_test.h"
#include "tests/sim/sim_host.h"
#include "tests/support/temp_root.h"
#include "tests/support/virtual_clock.h"

namespace {

constexpr const char* kSerial = "QS000001";

// Blank chips, so that flash tests see only what they write; without a
// program the device must then boot without the check.
QelSimDeviceConfig Series(int series, const char* serial) {
  QelSimDeviceConfig config;
  config.series = series;
  config.serial = serial;
  config.flashMain = config.flashRef = "builtin:blank";
  config.bootCheck = false;
  return config;
}

// Every test ends with no decode error on any device unless it says
// otherwise.
class SimDeviceTest : public SimBusTest {
 protected:
  SimDeviceTest() { bus.AddDevice(Series(2, kSerial)); }
  void TearDown() override {
    // Covers the devices of the shared bus, including those a test added; a bus local to a test is
    // not looked at.
    for (size_t i = 0; i < bus.DeviceCount(); ++i)
      EXPECT_EQ(bus.Device(i).Stats().decodeErrors, expectedDecodeErrors) << "device " << i;
  }

  // A test that sends broken bytes raises this before it ends. The number is demanded of every
  // device on the bus, not of their sum.
  uint64_t expectedDecodeErrors = 0;
};

TEST_F(SimDeviceTest, ListsAndOpensBridgesByExactSerial) {
  bus.AddDevice(Series(1, "QS000002"));
  DWORD count = 0;
  ASSERT_EQ(FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  EXPECT_EQ(count, 2u);
  char text[64];
  const struct {
    uintptr_t index;
    DWORD flags;
    const char* text;
  } listed[] = {
      {0, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION, "ORV DRAV S02 SIM"},
      {0, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER, "QS000001"},
      {1, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION, "ORV QEL SIM"},
      {1, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER, "QS000002"},
  };
  for (const auto& l : listed) {
    // Filling the buffer first exposes a missing terminator: the string comparison would run on
    // into the x characters.
    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(FT_ListDevices(reinterpret_cast<void*>(l.index), text, l.flags), FT_OK);
    EXPECT_STREQ(text, l.text);
  }
  // With two devices the indexes are 0 and 1, so 2 is the first one past the end.
  EXPECT_EQ(FT_ListDevices(reinterpret_cast<void*>(uintptr_t{2}), text, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER),
            FT_DEVICE_NOT_FOUND);
  EXPECT_EQ(FT_ListDevices(&count, text, 0x12), FT_INVALID_PARAMETER);

  FT_HANDLE first = Open();
  FT_HANDLE other = nullptr;
  // A device that is already open is reported differently from one that does not exist.
  EXPECT_EQ(FT_OpenEx(const_cast<char*>(kSerial), FT_OPEN_BY_SERIAL_NUMBER, &other), FT_DEVICE_NOT_OPENED);
  // A serial that is one character short and one that is one too long must both miss; a prefix
  // match would open the wrong device.
  EXPECT_EQ(FT_OpenEx(const_cast<char*>("QS00000"), FT_OPEN_BY_SERIAL_NUMBER, &other), FT_DEVICE_NOT_FOUND);
  EXPECT_EQ(FT_OpenEx(const_cast<char*>("QS0000011"), FT_OPEN_BY_SERIAL_NUMBER, &other), FT_DEVICE_NOT_FOUND);
  FT_HANDLE second = Open("QS000002");
  EXPECT_NE(first, second);
  EXPECT_EQ(FT_Close(first), FT_OK);
  EXPECT_EQ(FT_Close(first), FT_INVALID_HANDLE);
  DWORD waiting = 0;
  EXPECT_EQ(FT_GetQueueStatusEx(first, &waiting), FT_INVALID_HANDLE);
  FT_HANDLE again = Open();
  // The closed handle's value is not handed out again, so a caller that kept it cannot reach the
  // new connection by accident.
  EXPECT_NE(again, first);
}

TEST_F(SimDeviceTest, UnplugTurnsCallsIntoIoErrorsUntilTheHandleIsClosed) {
  bus.AddDevice(Series(1, "QS000002"));
  FT_HANDLE h = OpenPowered();
  Device().Unplug();

  DWORD count = 0;
  ASSERT_EQ(FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  EXPECT_EQ(count, 1u);
  char serial[16];
  // The null pointer is index 0 here. Indexes count plugged devices only, so QS000002 has moved
  // from 1 to 0.
  ASSERT_EQ(FT_ListDevices(nullptr, serial, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER), FT_OK);
  EXPECT_STREQ(serial, "QS000002");

  uint8_t buffer[8] = {};
  DWORD n = 0;
  UCHAR pins = 0;
  // The calls run while this array is being filled, from top to bottom; the loop below only
  // compares the stored results.
  const struct {
    const char* call;
    FT_STATUS status;
  } calls[] = {
      {"queue", FT_GetQueueStatusEx(h, &n)},
      {"read", FT_Read(h, buffer, sizeof buffer, &n)},
      {"write", FT_Write(h, buffer, sizeof buffer, &n)},
      {"purge", FT_Purge(h, FT_PURGE_RX | FT_PURGE_TX)},
      {"set bit mode", FT_SetBitMode(h, 0xFF, 0x40)},
      {"get bit mode", FT_GetBitMode(h, &pins)},
      {"latency", FT_SetLatencyTimer(h, 16)},
      {"flow", FT_SetFlowControl(h, 0, 0, 0)},
      {"usb parameters", FT_SetUSBParameters(h, 65536, 65536)},
      {"timeouts", FT_SetTimeouts(h, 1, 1)},
  };
  for (const auto& c : calls) EXPECT_EQ(c.status, FT_IO_ERROR) << c.call;
  FT_HANDLE other = nullptr;
  // Not found, although the old handle is still held: being unplugged counts before being open.
  EXPECT_EQ(FT_OpenEx(const_cast<char*>(kSerial), FT_OPEN_BY_SERIAL_NUMBER, &other), FT_DEVICE_NOT_FOUND);

  // Plugged in again: listed, powered by the pulls, and open to a new handle
  // only; the stale one still fails until it is closed.
  Device().Plug();
  ASSERT_EQ(FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_TRUE(Device().Powered());
  EXPECT_EQ(FT_GetQueueStatusEx(h, &n), FT_IO_ERROR);
  // Opening works although the stale handle has not been closed, so an unplug must release the
  // device for a new open.
  FT_HANDLE fresh = Open();
  EXPECT_EQ(FT_GetQueueStatusEx(h, &n), FT_IO_ERROR);
  EXPECT_EQ(FT_GetQueueStatusEx(fresh, &n), FT_OK);
  EXPECT_EQ(FT_Close(h), FT_OK);
  // Closing the stale handle must not close the device under the fresh one.
  EXPECT_EQ(FT_GetQueueStatusEx(fresh, &n), FT_OK);
}

TEST_F(SimDeviceTest, CbusPinsSwitchPowerAndChooseTheFlashChip) {
  // In CBUS bit-bang mode the high nibble of the mask selects the outputs and the low nibble gives
  // their levels; a pin that is not an output follows its pull. For series 2, 0x44 drives only
  // CBUS2 high (0x04) while CBUS3 is pulled up (0x08), so 0x0C is read back: powered, chip 100. In
  // 0x0F no pin is an output, so its low nibble has no effect and the pulls give 0x08.
  const struct {
    int series;
    uint8_t mask;
    bool powered;
    uint32_t flash;
    uint8_t levels;
  } cases[] = {
      // Series 2: CBUS3 is the power, CBUS2 the chip; CBUS3 pulls up, CBUS2 down.
      {2, 0x80, false, 200, 0x00},
      {2, 0xC8, true, 200, 0x08},
      {2, 0xCC, true, 100, 0x0C},
      {2, 0x44, true, 100, 0x0C},
      {2, 0x40, true, 200, 0x08},
      {2, 0x0F, true, 200, 0x08},
      // Series 1: both pins are supply stages and pull up.
      {1, 0xC0, false, 200, 0x00},
      {1, 0xC8, false, 200, 0x08},
      {1, 0xCC, true, 200, 0x0C},
      {1, 0x80, false, 200, 0x04},
      {1, 0x00, true, 200, 0x0C},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "series " << c.series << " mask 0x" << std::hex << int{c.mask});
    // A bus of its own for each row, so that no pin state or power carries over from the row
    // before.
    QelSimFtBackend local;
    QelSimDevice& device = local.AddDevice(Series(c.series, "P1"));
    QelFtSetBackendForTest(&local);
    FT_HANDLE h = Open("P1");
    ASSERT_EQ(FT_SetBitMode(h, c.mask, 0x20), FT_OK);
    UCHAR levels = 0xFF;
    ASSERT_EQ(FT_GetBitMode(h, &levels), FT_OK);
    EXPECT_EQ(levels, c.levels);
    EXPECT_EQ(device.Powered(), c.powered);
    EXPECT_EQ(device.FlashInUse(), c.flash);
    // Must happen before local goes out of scope, or the D2XX calls would keep using a destroyed
    // backend.
    QelFtSetBackendForTest(&bus);
  }
}

TEST_F(SimDeviceTest, SeriesTwoPowerAndFlashSelectionThroughTheAccessLayer) {
  TempRoot root;
  FtInterface ft;
  FT_HANDLE h = nullptr;
  ft.OpenHandle(kSerial, &h);
  ft.SetStartupFlashId(100);
  ft.SetPowerState_S02(h, true);
  EXPECT_TRUE(Device().Listening());
  EXPECT_EQ(ft.GetFlashId(h), 100u);
  EXPECT_EQ(Device().FlashInUse(), 100u);
  EXPECT_EQ(ReadRegister(h, 0), 3u);

  // Choosing the main chip while running keeps the power and the registers.
  Send(h, SimRegisterWriteRequest(38, 0x1C1));
  // The register write above and the two counter snapshots tell a restart of the firmware from a
  // real loss of power.
  const QelSimStats before = Device().Stats();
  ft.SelectFlash(h, 200);
  EXPECT_EQ(ft.GetFlashId(h), 200u);
  EXPECT_EQ(Device().FlashInUse(), 200u);
  ft.ToggleSyncFifo(h);
  EXPECT_TRUE(Device().Listening());
  const QelSimStats after = Device().Stats();
  EXPECT_EQ(after.powerOns, before.powerOns);
  // SelectFlash and ToggleSyncFifo together add two firmware resets, yet no power-on, which is why
  // register 38 still holds 0x1C1 below.
  EXPECT_EQ(after.firmwareResets, before.firmwareResets + 2);
  EXPECT_EQ(ReadRegister(h, 38), 0x1C1u);

  // Every power-on passes through off: the registers start again.
  ft.SetStartupFlashId(200);
  ft.SetPowerState_S02(h, true);
  EXPECT_EQ(Device().Stats().powerOns, after.powerOns + 1);
  EXPECT_EQ(ft.GetFlashId(h), 200u);
  // The power-on value; the 0x1C1 written earlier is lost.
  EXPECT_EQ(ReadRegister(h, 38), 0x1B1u);
  ft.SetPowerState_S02(h, false);
  EXPECT_FALSE(Device().Powered());
  ft.CloseHandle(h);
}

TEST_F(SimDeviceTest, SeriesOneRunsOnlyWithBothSupplyStages) {
  TempRoot root;
  bus.AddDevice(Series(1, "QS000002"));
  FtInterface ft;
  FT_HANDLE h = nullptr;
  ft.OpenHandle("QS000002", &h);
  ft.SetPowerState_S01(h, false);
  // Index 1, because the fixture's series 2 device is already at 0.
  EXPECT_FALSE(Device(1).Powered());
  ft.SetPowerState_S01(h, true);
  EXPECT_TRUE(Device(1).Listening());
  EXPECT_EQ(ReadRegister(h, 2), 400u);
  ft.CloseHandle(h);
}

TEST_F(SimDeviceTest, DeviceIgnoresTheHostUntilBootedInFifoMode) {
  FT_HANDLE h = Open();
  // Pulls CBUS3 low first, so that the next call is a real power-on and not a change within a
  // running device.
  ASSERT_EQ(FT_SetBitMode(h, 0x80, 0x20), FT_OK);
  ASSERT_EQ(FT_SetBitMode(h, 0xC8, 0x20), FT_OK);
  // Bit-bang mode: no data path.
  clock.AdvanceMs(500);
  EXPECT_TRUE(Exchange(h, SimRegisterReadRequest(0)).empty());
  // FIFO mode right after a power-on: still booting.
  ASSERT_EQ(FT_SetBitMode(h, 0x80, 0x20), FT_OK);
  ASSERT_EQ(FT_SetBitMode(h, 0xC8, 0x20), FT_OK);
  ASSERT_EQ(FT_SetBitMode(h, 0xFF, 0x40), FT_OK);
  // The boot takes 200 ms from the power-on: at 199 ms a request is still ignored, and 1 ms later
  // one is answered.
  clock.AdvanceMs(199);
  EXPECT_TRUE(Exchange(h, SimRegisterReadRequest(0)).empty());
  // Both requests so far were dropped whole, the one in bit-bang mode and the one during the boot.
  // They were not decoded, so they add no decode errors either.
  EXPECT_EQ(Device().Stats().hostBytesDropped, 2 * SimRegisterReadRequest(0).size());
  clock.AdvanceMs(1);
  EXPECT_EQ(ReadRegister(h, 0), 3u);
}

TEST_F(SimDeviceTest, RegisterReadIsAnsweredByExactlyOneReplyWithTheValuesFourBytes) {
  FT_HANDLE h = OpenPowered();
  // Read of register 1 (0x00020314), encoded by hand.
  const std::vector<uint8_t> request = {
      0x71, 0xE0, 0x80, 0x84,  // begin
      0x71, 0xE8, 0x80, 0x81,  // address byte 0 = 1
      0x71, 0xEC, 0x82, 0x81,  // register read
      0x71, 0xEC, 0x82, 0x81,  // register read again
      0x71, 0xED, 0x82, 0x81,  // 0x1D = 0x21
      0x71, 0xEE, 0x82, 0x81,  // 0x1E = 0x21
      0x71, 0xEF, 0x82, 0x81,  // 0x1F = 0x21
      0x71, 0xE0, 0x80, 0x85,  // end
  };
  Send(h, request);
  // Compared as raw bytes, without the packet parser, so that a mistake shared by the encoding and
  // parsing helpers cannot hide here.
  const std::vector<uint8_t> bytes = Drain(h);
  const std::vector<uint8_t> expected = {0xA5, 0x5A, 0x08, 0x00, 0x01, 0x08, 0x14, 0x84, 0x01, 0x08,
                                         0x03, 0x85, 0x01, 0x08, 0x02, 0x86, 0x01, 0x08, 0x00, 0x87};
  EXPECT_EQ(bytes, expected);

  // One reply per transaction; outside a transaction every read unit answers.
  const struct {
    const char* name;
    std::vector<uint8_t> units;
    // Four replies make up one register value. Two transactions give 8, and so do the two bare
    // read units, though the same pair inside a transaction gives just 4.
    size_t replies;
  } cases[] = {
      {"two transactions", [] {
         auto u = SimRegisterReadRequest(4);
         SimAppend(u, SimRegisterReadRequest(16));
         return u;
       }(), 8},
      {"outside a transaction", SimUnits({{0x18, 2}, {0x1C, 0x21}, {0x1C, 0x21}}), 8},
      {"unknown register answers 0", SimRegisterReadRequest(200), 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto packets = Exchange(h, c.units);
    // Even the eight replies of two transactions arrive in one packet.
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(SimReplies(packets).size(), c.replies);
  }
  EXPECT_EQ(ReadRegister(h, 16), 2047u);
  EXPECT_EQ(ReadRegister(h, 200), 0u);
}

TEST_F(SimDeviceTest, RegisterWritesTakeEffectExceptOnIdentityRegisters) {
  FT_HANDLE h = OpenPowered();
  // Registers 38, 145 and 28 take the new value. The other six keep their own, so a write to them
  // is counted but has no effect.
  const struct {
    uint8_t reg;
    uint32_t value;
    uint32_t readBack;
  } cases[] = {
      {38, 0x12345678, 0x12345678}, {145, 0x00000100, 0x00000100}, {28, 1, 1},      {0, 7, 3},
      {1, 0, 0x00020314},           {2, 1, 400},                    {16, 5, 2047},  {61, 0, 0xFD0},
      {100, 9, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reg);
    Send(h, SimRegisterWriteRequest(c.reg, c.value));
    EXPECT_EQ(ReadRegister(h, c.reg), c.readBack);
  }
  const QelSimStats stats = Device().Stats();
  EXPECT_EQ(stats.registerWrites, 3u);
  EXPECT_EQ(stats.readOnlyWrites, 6u);

  // Port 69 fills the calibration table: index in bits 18 and up.
  Send(h, SimRegisterWriteRequest(69, 5u << 18 | 0x12345));
  Send(h, SimRegisterWriteRequest(69, 1023u << 18 | 0x00010));
  // The value sits in the 18 bits below the index: 5 << 18 | 0x12345 stores 0x12345 at entry 5.
  // Entry 1023 is the highest that ten index bits can name.
  EXPECT_EQ(Device().Calibration(5), 0x12345u);
  EXPECT_EQ(Device().Calibration(1023), 0x10u);
  // The neighbour stays 0, so the index is not off by one.
  EXPECT_EQ(Device().Calibration(4), 0u);
}

TEST_F(SimDeviceTest, FirmwareResetKeepsRegistersAndDropsAPartialUnit) {
  FT_HANDLE h = OpenPowered();
  Send(h, SimRegisterWriteRequest(38, 0x1A1));
  // Half a unit, then leaving and re-entering FIFO mode with the pins kept.
  Send(h, {0x71, 0xE0});
  UCHAR levels = 0;
  ASSERT_EQ(FT_GetBitMode(h, &levels), FT_OK);
  // The levels read back have an empty high nibble, so this call turns the pins into inputs. CBUS3
  // then stays high through its pull-up, and the power is kept.
  ASSERT_EQ(FT_SetBitMode(h, levels, 0x20), FT_OK);
  ASSERT_EQ(FT_SetBitMode(h, 0xFF, 0x40), FT_OK);
  EXPECT_TRUE(Device().Listening());
  EXPECT_EQ(ReadRegister(h, 38), 0x1A1u);
  EXPECT_EQ(Device().Stats().firmwareResets, 2u);
  EXPECT_EQ(Device().Stats().powerOns, 2u);  // plugged in, then the power cycle
}

TEST_F(SimDeviceTest, BrokenBytesCountDecodeErrorsAndDecodingResumes) {
  FT_HANDLE h = OpenPowered();
  std::vector<uint8_t> bytes = {0x00, 0x12, 0xFF, 0x71, 0xE0, 0x80};  // junk, then a cut unit
  SimAppend(bytes, SimRegisterReadRequest(1));
  const auto values = SimRegisterValues(SimReplies(Exchange(h, bytes)));
  // The request right after the cut unit must be answered, so the decoder may not swallow its
  // first bytes while it recovers.
  ASSERT_EQ(values.count(1), 1u);
  EXPECT_EQ(values.at(1), 0x00020314u);
  // Three junk bytes and one cut unit add up to two errors, so errors are not counted byte by
  // byte.
  expectedDecodeErrors = 2;
}

TEST_F(SimDeviceTest, EraseNeedsWriteEnableAndClearsOneSubsector) {
  FT_HANDLE h = OpenPowered();
  // Three subsectors of 4096 bytes, from 0x00F000 to 0x011FFF. The address 0x010ABC used below
  // lies inside the middle one, so damage on either side would show.
  const std::vector<uint8_t> pattern(3 * 4096, 0x5A);
  Device().LoadFlash(200, 0x00F000, pattern);

  Send(h, SimEraseRequest(0x010ABC, false));
  clock.AdvanceMs(100);
  EXPECT_EQ(Device().FlashBytes(200, 0x00F000, pattern.size()), pattern);
  // An erase without write enable is ignored, but it leaves a trace in this counter.
  EXPECT_EQ(Device().Stats().flashRefused, 1u);

  Send(h, SimEraseRequest(0x010ABC));
  clock.AdvanceMs(100);
  std::vector<uint8_t> expected = pattern;
  // The low twelve bits of the address are ignored: the whole subsector from 0x010000 to 0x010FFF
  // becomes 0xFF.
  std::fill(expected.begin() + 4096, expected.begin() + 8192, uint8_t{0xFF});
  EXPECT_EQ(Device().FlashBytes(200, 0x00F000, pattern.size()), expected);
  EXPECT_EQ(Device().Stats().flashErases, 1u);
  // The other chip is untouched.
  EXPECT_EQ(Device().FlashBytes(100, 0x00F000, 16), std::vector<uint8_t>(16, 0xFF));
}

TEST_F(SimDeviceTest, FlashWaitIsAnsweredOnceTheChipIsIdle) {
  FT_HANDLE h = OpenPowered();
  Send(h, SimEraseRequest(0x020000));
  // While busy: the status request answers at once with busy and the latch.
  EXPECT_EQ(SimReplies(Exchange(h, SimFlashRequest(0x30))), (std::vector<SimReply>{{0x30, 0, 0, 0x03}}));
  // The wait request stays unanswered for now. Its reply is held back until the erase ends, unlike
  // that of the status request before it.
  EXPECT_TRUE(Exchange(h, SimFlashRequest(0x34)).empty());
  clock.AdvanceMs(29);
  EXPECT_TRUE(SimParsePackets(Drain(h)).empty());
  // The erase takes 30 ms: nothing after 29, the held reply after one more. Its status is 0x00, so
  // the finished erase has cleared the write-enable latch along with busy.
  clock.AdvanceMs(1);
  EXPECT_EQ(SimReplies(SimParsePackets(Drain(h))), (std::vector<SimReply>{{0x34, 0, 0, 0x00}}));
  // Idle: answered at once.
  EXPECT_EQ(SimReplies(Exchange(h, SimFlashRequest(0x34))), (std::vector<SimReply>{{0x34, 0, 0, 0x00}}));
  // The latch alone.
  Send(h, SimFlashRequest(0x31));
  // Request 0x31 sets the latch and 0x32 clears it, neither with busy: 0x02 here, 0x00 after the
  // next request.
  EXPECT_EQ(SimReplies(Exchange(h, SimFlashRequest(0x30))), (std::vector<SimReply>{{0x30, 0, 0, 0x02}}));
  Send(h, SimFlashRequest(0x32));
  EXPECT_EQ(SimReplies(Exchange(h, SimFlashRequest(0x30))), (std::vector<SimReply>{{0x30, 0, 0, 0x00}}));
}

TEST_F(SimDeviceTest, ProgramClearsBitsOnlyAndAPageReadReturnsIt) {
  FT_HANDLE h = OpenPowered();
  Device().LoadFlash(200, 0x020100, std::vector<uint8_t>(256, 0xF0));
  std::vector<uint8_t> data(256);
  for (int i = 0; i < 256; ++i) data[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> expected(256);
  // Programming can turn a 1 into a 0 but not back, so the result is old AND new: at offset 0x37
  // the old 0xF0 and the new 0x37 leave 0x30.
  for (int i = 0; i < 256; ++i) expected[i] = static_cast<uint8_t>(0xF0 & i);

  // Without the latch nothing changes.
  Send(h, SimProgramRequest(0x020137, data, false));
  clock.AdvanceMs(1);
  EXPECT_EQ(ReadPage(h, 0x020100), std::vector<uint8_t>(256, 0xF0));

  // The page of the address, from its first byte, whatever the low byte.
  Send(h, SimProgramRequest(0x020137, data));
  clock.AdvanceMs(1);
  // Reading at 0x0201FF returns the page from 0x020100 on, so reads ignore the low byte just as
  // programming does.
  EXPECT_EQ(ReadPage(h, 0x0201FF), expected);
  EXPECT_EQ(Device().FlashBytes(200, 0x020100, 256), expected);
  // The page read came as one packet of 256 pairs.
  const auto packets = Exchange(h, SimPageReadRequest(0x020100));
  ASSERT_EQ(packets.size(), 1u);
  // 256 pairs are 512 words.
  EXPECT_EQ(packets[0].words.size(), 512u);

  // A second program ANDs again.
  std::vector<uint8_t> second(256, 0x3C);
  Send(h, SimProgramRequest(0x020100, second));
  clock.AdvanceMs(1);
  // At offset 0xF7 the first program left 0xF0, and 0xF0 & 0x3C gives 0x30.
  for (uint8_t& b : expected) b &= 0x3C;
  EXPECT_EQ(ReadPage(h, 0x020100), expected);
  // The attempt without the latch is not counted among the programs.
  EXPECT_EQ(Device().Stats().flashPrograms, 2u);
}

TEST_F(SimDeviceTest, FlashCommandsReachTheChipThatCbus2Selects) {
  // 0xCC drives CBUS3 and CBUS2 high: power on and chip 100, where a low CBUS2 would select chip
  // 200.
  FT_HANDLE h = OpenPowered(0xCC);
  ASSERT_EQ(Device().FlashInUse(), 100u);
  Send(h, SimProgramRequest(0x000000, std::vector<uint8_t>(256, 0x00)));
  clock.AdvanceMs(1);
  EXPECT_EQ(Device().FlashBytes(100, 0, 256), std::vector<uint8_t>(256, 0x00));
  EXPECT_EQ(Device().FlashBytes(200, 0, 256), std::vector<uint8_t>(256, 0xFF));
  // Reads follow the same selection as writes: chip 200 would have returned 0xFF.
  EXPECT_EQ(ReadPage(h, 0), std::vector<uint8_t>(256, 0x00));
}

TEST_F(SimDeviceTest, BridgeParametersAreCheckedAndKept) {
  FT_HANDLE h = Open();
  // As the array is filled, the calls run in order, with refused ones after accepted ones for the
  // latency and before them for the USB sizes. D2XX takes transfer sizes in multiples of 64 from
  // 64 to 65536, so 0, 100 and 131072 are refused.
  const struct {
    const char* name;
    FT_STATUS status;
    FT_STATUS expected;
  } cases[] = {
      {"latency 16", FT_SetLatencyTimer(h, 16), FT_OK},
      {"latency 0", FT_SetLatencyTimer(h, 0), FT_INVALID_PARAMETER},
      {"usb 100", FT_SetUSBParameters(h, 100, 65536), FT_INVALID_PARAMETER},
      {"usb 128 KB", FT_SetUSBParameters(h, 65536, 131072), FT_INVALID_PARAMETER},
      {"usb 0", FT_SetUSBParameters(h, 0, 64), FT_INVALID_PARAMETER},
      {"usb 64 KB", FT_SetUSBParameters(h, 65536, 65536), FT_OK},
      {"flow none", FT_SetFlowControl(h, 0, 0, 0), FT_OK},
      {"timeouts", FT_SetTimeouts(h, 1, 1), FT_OK},
      {"unknown bit mode", FT_SetBitMode(h, 0xFF, 0x10), FT_INVALID_PARAMETER},
  };
  for (const auto& c : cases) EXPECT_EQ(c.status, c.expected) << c.name;
  const QelSimBridge::Parameters p = Device().BridgeParameters();
  // Still 16: the refused latency of 0 did not overwrite it.
  EXPECT_EQ(p.latencyMs, 16);
  EXPECT_EQ(p.usbInBytes, 65536u);
  EXPECT_EQ(p.usbOutBytes, 65536u);
  EXPECT_EQ(p.readTimeoutMs, 1u);
  EXPECT_EQ(p.writeTimeoutMs, 1u);
}

TEST_F(SimDeviceTest, ReadTakesWhatIsThereAndWaitsItsTimeoutOnceForMore) {
  FT_HANDLE h = OpenPowered();
  uint8_t buffer[64];
  DWORD read = 99;
  const uint64_t slept = clock.SleptMs();
  ASSERT_EQ(FT_Read(h, buffer, sizeof buffer, &read), FT_OK);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(clock.SleptMs(), slept);  // no time-out set: no wait

  ASSERT_EQ(FT_SetTimeouts(h, 1, 1), FT_OK);
  Send(h, SimRegisterReadRequest(1));  // 20 bytes
  ASSERT_EQ(FT_Read(h, buffer, 8, &read), FT_OK);
  EXPECT_EQ(read, 8u);
  // All 8 bytes asked for were waiting, so the read returns without using its time-out.
  EXPECT_EQ(clock.SleptMs(), slept);
  ASSERT_EQ(FT_Read(h, buffer, sizeof buffer, &read), FT_OK);
  // 12 of the 20 bytes are left, fewer than the 64 asked for. The read waits its 1 ms once and
  // then returns what it has, with FT_OK and not an error.
  EXPECT_EQ(read, 12u);
  EXPECT_EQ(clock.SleptMs(), slept + 1);

  // Purging the receive side drops what waits.
  Send(h, SimRegisterReadRequest(1));
  ASSERT_EQ(FT_Purge(h, FT_PURGE_RX), FT_OK);
  // Starts at 1 so that the 0 below must come from the call.
  DWORD waiting = 1;
  ASSERT_EQ(FT_GetQueueStatusEx(h, &waiting), FT_OK);
  EXPECT_EQ(waiting, 0u);
}

}  // namespace
