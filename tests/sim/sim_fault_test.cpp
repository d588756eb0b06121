/*
 * Injects faults into one simulated device and checks what a caller of the FT_ functions then
 * sees, and mostly that normal service returns once the fault is cleared or used up. A test opens
 * and powers the device, switches a fault on through Device(), sends requests over the handle, and
 * compares replies, queue contents and counters. GoogleTest builds a new fixture for each test, so
 * an expected total covers just the steps of its own test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/ftdi/d2xx.h"
#include "sim/sim_ft_backend.h"
#include "tests/sim/sim_bus_test.h"
#include "tests/sim/sim_host.h"

namespace {

class SimFaultTest : public SimBusTest {
 protected:
  SimFaultTest() {
    QelSimDeviceConfig config;
    // With no erase time, an erase that wrongly got through would show in the flash comparison
    // right after the request.
    config.eraseMs = 0;
    bus.AddDevice(config);
  }
};

TEST_F(SimFaultTest, MutedRepliesAndStatus) {
  FT_HANDLE h = OpenPowered();
  const struct {
    const char* name;
    void (*set)(QelSimDevice&, bool);
    std::vector<uint8_t> request;
    bool answered;
  } cases[] = {
      {"muted: register", [](QelSimDevice& d, bool on) { d.SetMuted(on); }, SimRegisterReadRequest(1), false},
      {"muted: flash byte", [](QelSimDevice& d, bool on) { d.SetMuted(on); }, SimPageReadRequest(0), false},
      {"muted: flash status", [](QelSimDevice& d, bool on) { d.SetMuted(on); }, SimFlashRequest(0x34), false},
      {"register 2 muted: register 2", [](QelSimDevice& d, bool on) { d.MuteRegister(2, on); },
       SimRegisterReadRequest(2), false},
      {"register 2 muted: register 0", [](QelSimDevice& d, bool on) { d.MuteRegister(2, on); },
       SimRegisterReadRequest(0), true},
      {"status suppressed: flush", [](QelSimDevice& d, bool on) { d.SetStatusSuppressed(on); }, SimUnit(0x10, 1),
       false},
      {"status suppressed: register", [](QelSimDevice& d, bool on) { d.SetStatusSuppressed(on); },
       SimRegisterReadRequest(0), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.set(Device(), true);
    // The same request runs with the fault on and then off, so a missing reply is due to the fault
    // and not to a malformed request.
    EXPECT_EQ(Exchange(h, c.request).empty(), !c.answered);
    c.set(Device(), false);
    EXPECT_FALSE(Exchange(h, c.request).empty());
  }
  const QelSimStats stats = Device().Stats();
  // Two requests, one muted and one answered: muting holds back the reply, but the request still
  // counts as received.
  EXPECT_EQ(stats.registerReadRequests[2], 2u);
  // One register reply, 256 single-byte replies for the page, one flash status and one reply of
  // register 2. The suppressed flush status is not counted here.
  EXPECT_EQ(stats.repliesMuted, 1u + 256u + 1u + 1u);
}

TEST_F(SimFaultTest, InjectedCallFailuresHitOneCallAndChangeNothing) {
  FT_HANDLE h = OpenPowered();
  uint8_t buffer[64] = {};
  DWORD n = 0;
  UCHAR pins = 0;
  char serial[] = "QS000001";
  FT_HANDLE other = nullptr;
  const struct {
    QelFtCall call;
    // Lambdas without captures convert to this one pointer type, so each case takes the arguments
    // it needs and leaves the rest unnamed.
    FT_STATUS (*run)(FT_HANDLE, uint8_t*, DWORD*, UCHAR*, char*, FT_HANDLE*);
  } cases[] = {
      {QelFtCall::Read, [](FT_HANDLE h, uint8_t* b, DWORD* n, UCHAR*, char*, FT_HANDLE*) { return FT_Read(h, b, 8, n); }},
      {QelFtCall::Write,
       [](FT_HANDLE h, uint8_t*, DWORD* n, UCHAR*, char*, FT_HANDLE*) {
         auto request = SimRegisterReadRequest(1);
         return FT_Write(h, request.data(), static_cast<DWORD>(request.size()), n);
       }},
      {QelFtCall::GetQueueStatus,
       [](FT_HANDLE h, uint8_t*, DWORD* n, UCHAR*, char*, FT_HANDLE*) { return FT_GetQueueStatusEx(h, n); }},
      {QelFtCall::Purge, [](FT_HANDLE h, uint8_t*, DWORD*, UCHAR*, char*, FT_HANDLE*) { return FT_Purge(h, 3); }},
      // Failing, the power-off does not happen.
      {QelFtCall::SetBitMode,
       [](FT_HANDLE h, uint8_t*, DWORD*, UCHAR*, char*, FT_HANDLE*) { return FT_SetBitMode(h, 0x80, 0x20); }},
      {QelFtCall::GetBitMode,
       [](FT_HANDLE h, uint8_t*, DWORD*, UCHAR* p, char*, FT_HANDLE*) { return FT_GetBitMode(h, p); }},
      {QelFtCall::SetLatencyTimer,
       [](FT_HANDLE h, uint8_t*, DWORD*, UCHAR*, char*, FT_HANDLE*) { return FT_SetLatencyTimer(h, 16); }},
      {QelFtCall::SetFlowControl,
       [](FT_HANDLE h, uint8_t*, DWORD*, UCHAR*, char*, FT_HANDLE*) { return FT_SetFlowControl(h, 0, 0, 0); }},
      {QelFtCall::SetUsbParameters,
       [](FT_HANDLE h, uint8_t*, DWORD*, UCHAR*, char*, FT_HANDLE*) { return FT_SetUSBParameters(h, 4096, 4096); }},
      {QelFtCall::SetTimeouts,
       [](FT_HANDLE h, uint8_t*, DWORD*, UCHAR*, char*, FT_HANDLE*) { return FT_SetTimeouts(h, 1, 1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.call));
    // The fault is used up by one call: the first run returns the injected status, the identical
    // second run succeeds.
    Device().FailNext(c.call, FT_OTHER_ERROR);
    EXPECT_EQ(c.run(h, buffer, &n, &pins, serial, &other), FT_OTHER_ERROR);
    // Matters for SetBitMode, where a power-off carried out despite the error would leave the
    // device deaf.
    EXPECT_TRUE(Device().Listening());
    // Matters for Write: had the failed call passed its request on, a register reply would be
    // waiting here.
    EXPECT_EQ(Device().ReceiveQueueBytes(), 0u);
    EXPECT_EQ(c.run(h, buffer, &n, &pins, serial, &other), FT_OK);
    // The second, successful run did switch the power off, so the device must be started again for
    // the cases that follow.
    if (c.call == QelFtCall::SetBitMode) PowerCycle(h, 0xC8);
    // Removes the reply to the successful write, which would otherwise break the empty-queue check
    // of the next case.
    Drain(h);
  }
  EXPECT_EQ(Device().Stats().failedCalls, std::size(cases));

  // A failing close keeps the handle; a failing open hands out none.
  Device().FailNext(QelFtCall::Close, FT_IO_ERROR);
  EXPECT_EQ(FT_Close(h), FT_IO_ERROR);
  // The handle must still work after the failed close, and the second close is the one that
  // releases it.
  EXPECT_EQ(FT_GetQueueStatusEx(h, &n), FT_OK);
  EXPECT_EQ(FT_Close(h), FT_OK);
  Device().FailNext(QelFtCall::OpenEx, FT_DEVICE_NOT_FOUND);
  EXPECT_EQ(FT_OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &other), FT_DEVICE_NOT_FOUND);
  EXPECT_EQ(FT_OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &other), FT_OK);
  // Listing fails once on the bus.
  bus.FailNextList(FT_INSUFFICIENT_RESOURCES);
  DWORD count = 0;
  EXPECT_EQ(FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  EXPECT_EQ(count, 1u);
}

TEST_F(SimFaultTest, StalledWritesTakeNothingAfterTheWriteTimeout) {
  FT_HANDLE h = OpenPowered();
  ASSERT_EQ(FT_SetTimeouts(h, 1, 250), FT_OK);
  Device().SetWriteStall(true);
  std::vector<uint8_t> request = SimRegisterReadRequest(0);
  // Starts at a value the call cannot leave by chance, so that a zero proves the count was stored.
  DWORD written = 99;
  const uint64_t slept = clock.SleptMs();
  // A write that times out still returns FT_OK; only the count tells that nothing was taken.
  ASSERT_EQ(FT_Write(h, request.data(), static_cast<DWORD>(request.size()), &written), FT_OK);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(clock.SleptMs(), slept + 250);
  EXPECT_EQ(Device().Stats().registerReadRequests[0], 0u);
  Device().SetWriteStall(false);
  // The stalled request left no partial bytes behind, or this one would be decoded wrongly.
  EXPECT_EQ(ReadRegister(h, 0), 3u);
}

TEST_F(SimFaultTest, BandwidthCapLimitsWhatReachesTheHost) {
  FT_HANDLE h = OpenPowered();
  Device().SetUsbBandwidth(1000000);
  SimStream stream;
  Command(h, 8);
  Pump(h, 200, stream);
  // 1 MB/s for 200 ms, less the packet headers; 8 MB/s were acquired.
  const size_t bytes = stream.samples.size() * 4;
  EXPECT_LE(bytes, 200000u);
  // The cap allows 1,000,000 x 0.2 = 200,000 bytes; the lower bound leaves 16,384 for headers and
  // data not yet delivered.
  EXPECT_GE(bytes, 200000u - 4 * 4096);
  // About 1,600,000 bytes were acquired and at most 200,000 left, so some 1,400,000 wait in the
  // device.
  EXPECT_GT(Device().FifoBytes(), 1000000u);
}

TEST_F(SimFaultTest, InjectedBytesEnterTheStreamAtAPacketBoundary) {
  FT_HANDLE h = OpenPowered();
  const std::vector<uint8_t> raw = {0x00, 0x11, 0x22, 0x33, 0x44};
  ASSERT_TRUE(Device().InjectRaw(raw));
  EXPECT_EQ(Drain(h), raw);
  EXPECT_FALSE(Device().InjectRaw(std::vector<uint8_t>(65537)));

  // During acquisition a whole packet with an unknown code lands between
  // sample packets; the samples around it stay whole.
  SimStream stream;
  Command(h, 8);
  Pump(h, 30, stream);
  // Little-endian 16-bit fields: code 0x1234, length 2 words, then the words 0xBBAA and 0xDDCC.
  ASSERT_TRUE(Device().InjectRaw(std::vector<uint8_t>{0x34, 0x12, 0x02, 0x00, 0xAA, 0xBB, 0xCC, 0xDD}));
  Pump(h, 30, stream);
  Command(h, 9);
  // Keeps reading after the stop so that samples still queued in the device reach the stream
  // before frames are counted.
  Pump(h, 100, stream);
  ASSERT_EQ(stream.otherPackets.size(), 1u);
  EXPECT_EQ(stream.otherPackets[0].code, 0x1234);
  EXPECT_EQ(stream.otherPackets[0].words, (std::vector<uint16_t>{0xBBAA, 0xDDCC}));
  // 60 ms at 8 MB/s give 480,000 bytes; a frame is 40 x 256 x 4 = 40,960 bytes, so 11 whole frames
  // fit.
  EXPECT_EQ(SimRampFrames(stream.samples, 40, 256).size(), 11u);
}

TEST_F(SimFaultTest, StuckBusyAndWriteProtectedFlash) {
  FT_HANDLE h = OpenPowered();
  const std::vector<uint8_t> before = Device().FlashBytes(200, 0xFE0000, 256);
  // The page must start erased: programming zeros over 0xFF would change every byte, so an
  // unchanged page proves the refusal.
  ASSERT_EQ(before, std::vector<uint8_t>(256, 0xFF));

  // Busy for good: the wait is never answered, the status shows busy, and
  // neither program nor erase happens.
  Device().SetFlashStuckBusy(200, true);
  EXPECT_TRUE(Exchange(h, SimFlashRequest(0x34)).empty());
  // Lets plenty of simulated time pass, to show that the wait does not end by itself.
  clock.AdvanceMs(5000);
  EXPECT_TRUE(SimParsePackets(Drain(h)).empty());
  EXPECT_EQ(SimReplies(Exchange(h, SimFlashRequest(0x30))), (std::vector<SimReply>{{0x30, 0, 0, 0x01}}));
  Send(h, SimProgramRequest(0xFE0000, std::vector<uint8_t>(256, 0x00)));
  EXPECT_EQ(Device().FlashBytes(200, 0xFE0000, 256), before);
  // Cleared: the waiting request is answered.
  Device().SetFlashStuckBusy(200, false);
  // Drains without sending anything, so this reply can only belong to the 0x34 request made while
  // the chip was busy.
  EXPECT_EQ(SimReplies(SimParsePackets(Drain(h))), (std::vector<SimReply>{{0x34, 0, 0, 0x00}}));

  // Write-protected: program and erase change nothing and clear the latch.
  Device().SetFlashWriteProtect(200, true);
  Send(h, SimProgramRequest(0xFE0000, std::vector<uint8_t>(256, 0x00)));
  EXPECT_EQ(ReadPage(h, 0xFE0000), before);
  EXPECT_EQ(SimReplies(Exchange(h, SimFlashRequest(0x30))), (std::vector<SimReply>{{0x30, 0, 0, 0x00}}));
  // Address 0 holds the program, not erased bytes, so an erase would be visible.
  const std::vector<uint8_t> program = Device().FlashBytes(200, 0, 4096);
  Send(h, SimEraseRequest(0));
  EXPECT_EQ(Device().FlashBytes(200, 0, 4096), program);
  // The program while busy, then the program and the erase under write protection.
  EXPECT_EQ(Device().Stats().flashRefused, 3u);
  // Unprotected again.
  Device().SetFlashWriteProtect(200, false);
  Send(h, SimProgramRequest(0xFE0000, std::vector<uint8_t>(256, 0x00)));
  // Succeeds without an erase first, because the refused attempts left the page at 0xFF.
  EXPECT_EQ(ReadPage(h, 0xFE0000), std::vector<uint8_t>(256, 0x00));
}

}  // namespace
