/*
 * Runs the FTDI wrapper against a recording backend and checks the driver calls it makes, the
 * codes it throws, and what it leaves on the call trace and in the log. Driver calls and
 * virtual-clock sleeps land in one record list, which the helpers reduce to comparable steps, so a
 * test can pin both the order and the waits of a power or flash sequence. Failures are armed on
 * the backend before the call under test. An operation that throws leaves its code on the trace,
 * so a test that carries on afterwards clears or pops it where it needs a known start.
 */
#include <gtest/gtest.h>

#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/thrown_code.h"
#include "common/runtime/log.h"
#include "platform/ftdi/ft_recording_backend.h"
#include "service/host/call_trace.h"
#include "service/device/ft_interface.h"
#include "tests/sim/ftdi_test_clock.h"
#include "tests/support/temp_root.h"

namespace {

// A step of a call-and-sleep sequence: a bit-mode write, a sleep or a pin read.
struct Step {
  QelFtCall call;
  uint32_t a = 0;
  uint32_t b = 0;
  // Compares all three fields, so operands a call does not use have to be 0 on both sides:
  // Sleep(100) equals a recorded sleep only if that record's b is 0 too.
  bool operator==(const Step&) const = default;
};

Step BitMode(uint32_t mask, uint32_t mode) { return {QelFtCall::SetBitMode, mask, mode}; }
Step Sleep(uint32_t ms) { return {QelFtCall::Sleep, ms}; }
Step PinRead() { return {QelFtCall::GetBitMode}; }
// Mode 0x40 is the D2XX synchronous FIFO mode. The 0x20 used elsewhere is CBUS bit-bang, where the
// mask's high nibble sets pin directions and its low nibble the levels: 0xC8 drives CBUS3 high and
// CBUS2 low.
const Step kFifo = BitMode(0xFF, 0x40);

// Renders steps for a failure message: kFifo and Sleep(1000) give "bits(0xFF,0x40) sleep 1000 ". A
// pin read falls to the default case and shows as its enum number. Even two full 32-bit values
// need only 28 characters of the buffer.
std::string Describe(const std::vector<Step>& steps) {
  std::string text;
  for (const Step& s : steps) {
    char part[48];
    switch (s.call) {
      case QelFtCall::SetBitMode:
        std::snprintf(part, sizeof part, "bits(0x%02X,0x%02X) ", s.a, s.b);
        break;
      case QelFtCall::Sleep:
        std::snprintf(part, sizeof part, "sleep %u ", s.a);
        break;
      default:
        std::snprintf(part, sizeof part, "call %d ", static_cast<int>(s.call));
        break;
    }
    text += part;
  }
  return text;
}

class FtInterfaceTest : public ::testing::Test {
 protected:
  FtInterfaceTest() {
    QelFtSetBackendForTest(&backend);
    TraceClear();
  }
  // Runs before the members are destroyed, so the driver layer lets go of the backend while it
  // still exists.
  ~FtInterfaceTest() override {
    QelFtSetBackendForTest(nullptr);
    LogResetForTest();
  }

  // The bit-mode writes, pin reads and sleeps logged so far.
  std::vector<Step> Steps() const {
    std::vector<Step> steps;
    for (const QelFtRecord& r : backend.Calls())
      if (r.call == QelFtCall::SetBitMode || r.call == QelFtCall::Sleep || r.call == QelFtCall::GetBitMode)
        steps.push_back({r.call, r.a, r.b});
    return steps;
  }

  TempRoot root;
  QelFtRecordingBackend backend;
  // Keeps a reference to the backend, so it must be declared after it: built later, destroyed
  // earlier.
  FtdiTestClock clock{backend};
  FtInterface ft;
  FT_HANDLE h = QelFtRecordingBackend::Handle();
};

TEST_F(FtInterfaceTest, DriverStatusesMapToSystemCodes) {
  const struct {
    FT_STATUS status;
    QelErrorCode code;
  } cases[] = {
      {FT_OK, 0},
      {FT_INVALID_HANDLE, 0x23200104},
      {FT_DEVICE_NOT_FOUND, 0x23200105},
      {FT_DEVICE_NOT_OPENED, 0x23200110},
      {FT_IO_ERROR, 0x23200102},
      {FT_INSUFFICIENT_RESOURCES, 0x23200101},
      {FT_INVALID_PARAMETER, 0x23200103},
      {FT_INVALID_BAUD_RATE, 0x23201003},
      {FT_OTHER_ERROR, 0x23201003},
      {0xFFFFFFFF, 0x23201003},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Without this, a 0x801 left by the previous row would satisfy the trace check even if this
    // row pushed nothing.
    TraceClear();
    if (c.status != FT_OK) backend.FailNext(QelFtCall::Close, c.status);
    EXPECT_EQ(ThrownCode([&] { ft.CloseHandle(h); }), c.code);
    // The same table checks the mapping directly, including a status outside the driver's range,
    // which shares 0x23201003 with the general error.
    EXPECT_EQ(FtInterface::MapFtToQelError(c.status), c.code);
    // A failure leaves the operation's code on the trace; success pops it.
    EXPECT_EQ(TracePeek(), c.status == FT_OK ? 0u : 0x801u);
  }
}

TEST_F(FtInterfaceTest, NumDevicesAnswersMinusOneOnFailureWhereListDevicesRaises) {
  backend.AddDevice("ORV DRAV S02", "A1");
  backend.AddDevice("ORV QEL", "A2");
  EXPECT_EQ(ft.NumDevices(), 2);
  uint32_t count = 0;
  ft.ListDevices(&count);
  EXPECT_EQ(count, 2u);

  backend.FailNext(QelFtCall::ListDevices, FT_IO_ERROR);
  EXPECT_EQ(ft.NumDevices(), -1);
  EXPECT_EQ(TracePeek(), 0u);
  // An armed failure serves one call, so the throwing variant needs its own.
  backend.FailNext(QelFtCall::ListDevices, FT_IO_ERROR);
  EXPECT_EQ(ThrownCode([&] { ft.ListDevices(&count); }), 0x23200102u);
  EXPECT_EQ(TracePeek(), 0x808u);
}

TEST_F(FtInterfaceTest, DescriptionAndSerialAreReadWithinTheirBuffers) {
  const std::string longDescription(64, 'D');  // fills the driver's buffer, no terminator
  const std::string longSerial(16, 'S');
  backend.AddDevice("ORV DRAV S02 unit", "QS1");
  backend.AddDevice(longDescription, longSerial);
  EXPECT_EQ(ft.GetDesc(0), "ORV DRAV S02 unit");
  EXPECT_EQ(ft.GetSn(0), "QS1");
  EXPECT_EQ(ft.GetDesc(1), longDescription);
  EXPECT_EQ(ft.GetSn(1), longSerial);
  // Only indexes 0 and 1 exist; the driver's not-found status comes back as this code.
  EXPECT_EQ(ThrownCode([&] { ft.GetDesc(2); }), 0x23200105u);
  EXPECT_EQ(TracePeek(), 0x805u);

  std::vector<uint32_t> flags;
  for (const QelFtRecord& r : backend.Calls()) flags.push_back(r.a);
  // By-index listing (0x40000000) combined with 2 for the description or 1 for the serial number.
  // The fifth entry is the failed GetDesc(2), since failed calls are recorded too.
  EXPECT_EQ(flags, (std::vector<uint32_t>{0x40000002, 0x40000001, 0x40000002, 0x40000001, 0x40000002}));
}

TEST_F(FtInterfaceTest, ReadRaisesOnlyWhenBytesWereWaiting) {
  const struct {
    const char* name;
    std::vector<uint8_t> waiting;
    FT_STATUS queueStatus;
    FT_STATUS readStatus;
    QelErrorCode code;
    uint32_t read;
    bool logged;
  } cases[] = {
      {"nothing waiting, read fails", {}, FT_OK, FT_IO_ERROR, 0, 0, false},
      {"bytes waiting, read fails", {1, 2, 3, 4, 5}, FT_OK, FT_IO_ERROR, 0x23200102, 0, true},
      {"bytes waiting, read succeeds", {1, 2, 3, 4, 5}, FT_OK, FT_OK, 0, 5, false},
      {"queue query fails", {1, 2}, FT_INVALID_HANDLE, FT_OK, 0x23200104, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A backend per row keeps received bytes and unused armed failures from reaching the next row.
    QelFtRecordingBackend device;
    QelFtSetBackendForTest(&device);
    TraceClear();
    // Empties the log, or the message from the second row would still be found in the rows that
    // expect none.
    std::ofstream(root.LogFile(), std::ios::trunc).close();
    device.AddReceived(c.waiting);
    if (c.queueStatus != FT_OK) device.FailNext(QelFtCall::GetQueueStatus, c.queueStatus);
    if (c.readStatus != FT_OK) device.FailNext(QelFtCall::Read, c.readStatus);
    uint8_t buffer[16] = {};
    // Starts at a value no row expects, so a 0 afterwards shows that Read stored it, even when it
    // threw.
    uint32_t read = 99;
    EXPECT_EQ(ThrownCode([&] { ft.Read(h, buffer, sizeof buffer, &read); }), c.code);
    EXPECT_EQ(read, c.read);
    const std::string log = ReadFileText(root.LogFile());
    // Status 4 is FT_IO_ERROR, 5 the bytes waiting and 0 the bytes read.
    EXPECT_EQ(log.find("FT_Read is not OK. rc, avail, bytes_read =  4 (0x00000004), 5 (0x00000005), 0") !=
                  std::string::npos,
              c.logged)
        << log;
    if (c.read > 0) {
      EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + c.read), c.waiting);
    }
    if (c.queueStatus != FT_OK) {
      // The queue query failed inside the read: both codes stay, no read was tried.
      EXPECT_EQ(TracePeek(), 0x800u);
      // Takes off the queue query's code to reach that of the read that enclosed it.
      TracePop();
      EXPECT_EQ(TracePeek(), 0x80Au);
      for (const QelFtRecord& r : device.Calls()) EXPECT_NE(r.call, QelFtCall::Read);
    }
    // The row's backend dies at the end of this pass, so the fixture's must be back in place
    // first.
    QelFtSetBackendForTest(&backend);
  }
}

TEST_F(FtInterfaceTest, SequencesDriveTheExactPinsWithTheirSleeps) {
  // Each CBUS write brings its own 100 ms sleep and the FIFO switch its own 1000 ms; a further
  // sleep belongs to the sequence. Series 2 on therefore waits 100 + 100, then 100, then 1000 ms,
  // while series 1 adds 500 ms after each of its three pin writes.
  const struct {
    const char* name;
    std::function<void(FtInterface&, FT_HANDLE)> run;
    std::vector<Step> steps;
  } cases[] = {
      {"series 2 on, reference flash",
       [](FtInterface& f, FT_HANDLE h) {
         f.SetStartupFlashId(100);
         f.SetPowerState_S02(h, true);
       },
       {BitMode(0x80, 0x20), Sleep(100), Sleep(100), BitMode(0xCC, 0x20), Sleep(100), kFifo, Sleep(1000)}},
      {"series 2 on, main flash by default",
       [](FtInterface& f, FT_HANDLE h) { f.SetPowerState_S02(h, true); },
       {BitMode(0x80, 0x20), Sleep(100), Sleep(100), BitMode(0xC8, 0x20), Sleep(100), kFifo, Sleep(1000)}},
      {"series 2 on, any other id means main",
       [](FtInterface& f, FT_HANDLE h) {
         f.SetStartupFlashId(101);
         f.SetPowerState_S02(h, true);
       },
       {BitMode(0x80, 0x20), Sleep(100), Sleep(100), BitMode(0xC8, 0x20), Sleep(100), kFifo, Sleep(1000)}},
      {"series 2 off",
       [](FtInterface& f, FT_HANDLE h) { f.SetPowerState_S02(h, false); },
       {BitMode(0x80, 0x20), Sleep(100), Sleep(100)}},
      {"series 1 on",
       [](FtInterface& f, FT_HANDLE h) { f.SetPowerState_S01(h, true); },
       {BitMode(0xC0, 0x20), Sleep(100), Sleep(500), BitMode(0xC8, 0x20), Sleep(100), Sleep(500), BitMode(0xCC, 0x20),
        Sleep(100), Sleep(500), kFifo, Sleep(1000)}},
      {"series 1 off",
       [](FtInterface& f, FT_HANDLE h) { f.SetPowerState_S01(h, false); },
       {BitMode(0xC0, 0x20), Sleep(100)}},
      {"select reference flash",
       [](FtInterface& f, FT_HANDLE h) { f.SelectFlash(h, 100); },
       {BitMode(0x44, 0x20), Sleep(100), Sleep(100), kFifo, Sleep(1000)}},
      {"select main flash",
       [](FtInterface& f, FT_HANDLE h) {
         // Stores the opposite id first, to show that the argument decides: 0x40 drives CBUS2 low,
         // where 0x44 would drive it high.
         f.SetStartupFlashId(100);
         f.SelectFlash(h, 200);
       },
       {BitMode(0x40, 0x20), Sleep(100), Sleep(100), kFifo, Sleep(1000)}},
      {"toggle writes back the pins it read",
       [](FtInterface& f, FT_HANDLE h) { f.ToggleSyncFifo(h); },
       {PinRead(), BitMode(0x0A, 0x20), Sleep(100), Sleep(50), kFifo, Sleep(1000)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object per row starts with the default flash id, so an id stored by one row cannot
    // change the next.
    FtInterface fresh;
    backend.ClearCalls();
    // Only the toggle row reads these pins; its expected write of 0x0A proves the value came from
    // the read.
    backend.SetPins(0x0A);
    c.run(fresh, h);
    EXPECT_EQ(Steps(), c.steps) << Describe(Steps());
    EXPECT_EQ(TracePeek(), 0u);
  }
}

TEST_F(FtInterfaceTest, SelectFlashStoresTheIdThatSeriesTwoPowerOnUses) {
  ft.SelectFlash(h, 100);
  EXPECT_EQ(ft.StartupFlashId(), 100u);
  backend.ClearCalls();
  ft.SetPowerState_S02(h, true);
  // Step 3 is the second pin write, after the first write and its two sleeps.
  EXPECT_EQ(Steps().at(3), BitMode(0xCC, 0x20));
}

TEST_F(FtInterfaceTest, BitModeFailuresRaiseAfterTheirSleep) {
  backend.FailNext(QelFtCall::SetBitMode, FT_IO_ERROR);
  EXPECT_EQ(ThrownCode([&] { ft.SetCBusState(h, 0xC8); }), 0x23200102u);
  // The sleep is logged although the write failed, so the status is acted on only after the wait.
  EXPECT_EQ(Steps(), (std::vector<Step>{BitMode(0xC8, 0x20), Sleep(100)}));

  backend.ClearCalls();
  backend.FailNext(QelFtCall::SetBitMode, FT_OTHER_ERROR);
  EXPECT_EQ(ThrownCode([&] { ft.SetSyncFifoMode(h); }), 0x23201003u);
  EXPECT_EQ(Steps(), (std::vector<Step>{kFifo, Sleep(1000)}));

  // A power sequence that fails on its way leaves its own code and the
  // failing operation's on the trace, and goes no further.
  TraceClear();
  backend.ClearCalls();
  // Armed results are used in order: FT_OK lets the first pin write through, so that the second
  // one fails.
  backend.FailNext(QelFtCall::SetBitMode, FT_OK);
  backend.FailNext(QelFtCall::SetBitMode, FT_IO_ERROR);
  EXPECT_EQ(ThrownCode([&] { ft.SetPowerState_S02(h, true); }), 0x23200102u);
  // Stops after the failed write's own sleep, with no switch to FIFO mode.
  EXPECT_EQ(Steps(), (std::vector<Step>{BitMode(0x80, 0x20), Sleep(100), Sleep(100), BitMode(0xC8, 0x20), Sleep(100)}));
  EXPECT_EQ(TraceDump(), "TRACE: 0x407 (1031), 0x80E (2062), \n");
}

TEST_F(FtInterfaceTest, FlashIdFollowsCbus2WhateverIdIsStored) {
  const struct {
    uint8_t pins;
    uint32_t id;
  } cases[] = {{0x04, 100}, {0x0C, 100}, {0xFF, 100}, {0x08, 200}, {0x00, 200}, {0xFB, 200}};
  // Bit 0x04 alone decides, so both stored ids must give the same answers: 0xFB has every other
  // bit set and still reads as 200.
  for (uint32_t stored : {100u, 200u}) {
    ft.SetStartupFlashId(stored);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.pins);
      backend.SetPins(c.pins);
      EXPECT_EQ(ft.GetFlashId(h), c.id);
    }
  }
}

TEST_F(FtInterfaceTest, HandleCallsPassTheirArguments) {
  ErrorSetLogProperties(QEL_LOG_PROPERTY_LEVEL, QEL_LOG_TRACE);
  FT_HANDLE opened = nullptr;
  ft.OpenHandle("QS000001", &opened);
  EXPECT_EQ(opened, h);
  ft.SetLatencyTimer(h, 16);
  ft.SetFlowControl(h, 0, 0x11, 0x13);
  ft.SetUsbParameters(h, 65536, 32768);
  ft.SetTimeouts(h, 1, 2);
  ft.Flush(h, 3);
  const uint8_t data[] = {0x71, 0xE0, 0x80, 0x88};
  uint32_t written = 0;
  ft.Write(h, data, sizeof data, &written);
  EXPECT_EQ(written, 4u);
  ft.CloseHandle(h);

  const std::vector<QelFtRecord> calls = backend.Calls();
  // Stops here on a mismatch, as the checks below index up to calls[7]. Eight records also mean
  // one driver call per wrapper call.
  ASSERT_EQ(calls.size(), 8u);
  EXPECT_EQ(calls[0].call, QelFtCall::OpenEx);
  EXPECT_EQ(calls[0].text, "QS000001");
  EXPECT_EQ(calls[0].a, 1u);
  EXPECT_EQ(calls[1].a, 16u);
  EXPECT_EQ(std::vector<uint32_t>({calls[2].a, calls[2].b, calls[2].c}), std::vector<uint32_t>({0, 0x11, 0x13}));
  EXPECT_EQ(std::vector<uint32_t>({calls[3].a, calls[3].b}), std::vector<uint32_t>({65536, 32768}));
  EXPECT_EQ(std::vector<uint32_t>({calls[4].a, calls[4].b}), std::vector<uint32_t>({1, 2}));
  EXPECT_EQ(calls[5].call, QelFtCall::Purge);
  EXPECT_EQ(calls[5].a, 3u);
  EXPECT_EQ(calls[6].bytes, std::vector<uint8_t>(data, data + 4));
  EXPECT_EQ(calls[7].call, QelFtCall::Close);
  EXPECT_EQ(TracePeek(), 0u);

  const std::string log = ReadFileText(root.LogFile());
  EXPECT_NE(log.find("FT handle opened: 0x5100"), std::string::npos) << log;
  EXPECT_NE(log.find("Closing FT handle: 0x5100"), std::string::npos) << log;
}

TEST_F(FtInterfaceTest, FailedOpenLogsTheHandleBeforeRaising) {
  ErrorSetLogProperties(QEL_LOG_PROPERTY_LEVEL, QEL_LOG_TRACE);
  backend.FailNext(QelFtCall::OpenEx, FT_DEVICE_NOT_FOUND);
  // A non-null start shows that the failed open overwrites the caller's handle with null; the log
  // prints that null as "(nil)".
  FT_HANDLE opened = reinterpret_cast<FT_HANDLE>(uintptr_t{0xDEAD});
  EXPECT_EQ(ThrownCode([&] { ft.OpenHandle("nobody", &opened); }), 0x23200105u);
  EXPECT_EQ(opened, nullptr);
  EXPECT_EQ(TracePeek(), 0x809u);
  EXPECT_NE(ReadFileText(root.LogFile()).find("FT handle opened: (nil)"), std::string::npos);
}

}  // namespace
