// The device's life through the exports: open, close, start, stop, flush,
// power, rescan and disconnect against the fake service.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/include/QelApi.h"
#include "api/link/connection_monitor.h"
#include "common/channel/channel_ids.h"
#include "common/config/register_map.h"
#include "common/runtime/status_bits.h"
#include "platform/power/execution_state.h"
#include "tests/api/api_object_fixture.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/wait_until.h"

namespace {

constexpr uint32_t kUsbOpen = QEL_STATUS_USB | QEL_STATUS_OPEN;
constexpr uint32_t kStarted = kUsbOpen | QEL_STATUS_API_IO;
constexpr uint32_t kAwake = 0x80000041;
constexpr uint32_t kSleepAllowed = 0x80000000;

class DeviceOps : public ApiObjectFixture {};

std::string LastErrorText() {
  char text[512];
  QelGetLastErrorString(text, sizeof text);
  return text;
}

// One open sends OPEN and REQUEST_CONFIG once; the identity registers come
// from the device in their order, SLICE is the full scale below FPGA
// revision 376, and the settings the service holds replace the copy's
// defaults (a value the copy refuses is logged and skipped).
TEST_F(DeviceOps, OpenLoadsIdentityAndSettings) {
  StartService();
  service->SetRegister(QEL_REG_VHDL_REV, 375);
  service->SetRegister(QEL_REG_SLICE, 100);
  service->SetRegister(QEL_REG_LAST_MIC, 63);
  service->SetRegister(QEL_REG_BLOCKSIZE, 1024);
  service->SetRegister(QEL_REG_FD_EN, 1);
  service->SetRegister(QEL_REG_FFT_OVERLAP, 1);
  service->SetRegister(QEL_REG_SAMPLE_RATE, 12345);  // no rate of family 0
  EXPECT_EQ(QelOpen(), 0u);
  EXPECT_EQ(QelOpen(), 0u);
  EXPECT_EQ(RequestsOf(QelMsg::OPEN).size(), 1u);
  EXPECT_EQ(RequestsOf(QelMsg::REQUEST_CONFIG).size(), 1u);
  const std::vector<FakeRequest> reads = RequestsOf(QelMsg::REG_READ);
  const uint32_t order[] = {2, 1, 0, 4, 16, 238, 144, 145};
  ASSERT_GE(reads.size(), std::size(order));
  for (size_t i = 0; i < std::size(order); ++i) EXPECT_EQ(reads[i].record.param1, order[i]) << i;

  EXPECT_EQ(QelApi().ActiveDevice(), 0u);
  EXPECT_EQ(Copy(QEL_REG_SLICE), 2047u);
  EXPECT_EQ(Copy(QEL_REG_NUM_MICS), 64u);
  EXPECT_EQ(Copy(QEL_REG_BLOCKSIZE), 1024u);
  EXPECT_EQ(Copy(QEL_REG_SAMPLE_RATE), 50000u);
  EXPECT_EQ(QelApi().TdInfo().frameSize, 64u * 1024);
  EXPECT_EQ(QelApi().FdInfo().frameSize, 2u * 64 * 1024);
  EXPECT_EQ(QelApi().FdInfo().enabled, 1u);
  EXPECT_NE(Log().find("Settings register not taken from the service: 144"), std::string::npos) << Log();

  // Revision 376 has the SLICE register: the device's value stays.
  ASSERT_EQ(QelClose(), 0u);
  EXPECT_EQ(QelApi().ActiveDevice(), QEL_NO_DEVICE);
  service->SetRegister(QEL_REG_VHDL_REV, 376);
  ASSERT_EQ(QelOpen(), 0u);
  EXPECT_EQ(Copy(QEL_REG_SLICE), 100u);
  EXPECT_EQ(RequestsOf(QelMsg::OPEN).size(), 2u);
}

// Before any other export QelClose starts no monitor; its CLOSE cannot be
// written (the request channel waits 1000 ms for a reader) and is only
// logged.
TEST_F(DeviceOps, CloseFirst) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(QelClose(), 0u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_FALSE(QelConnectionMonitor::IsRunning());
  EXPECT_NE(Log().find("Exception sending Close message"), std::string::npos) << Log();
}

// While started, the close stops first (command 9) and drops the frames of
// the ended acquisition (the input flush), then sends CLOSE; a failing stop
// still closes and returns the stop's code.
TEST_F(DeviceOps, CloseWhileStarted) {
  StartAndOpen();
  SetState(kStarted);
  ASSERT_EQ(QelStart(), 0x23200409u);
  size_t from = service->RequestCount();
  EXPECT_EQ(QelClose(), 0u);
  EXPECT_EQ(CodesSince(from), (std::vector<uint32_t>{QelMsg::CTL_WRITE, QelMsg::FLUSH, QelMsg::CLOSE}));
  EXPECT_EQ(RequestsOf(QelMsg::CTL_WRITE).back().record.param1, 9u);
  EXPECT_EQ(ThreadExecutionState(), kSleepAllowed);

  ASSERT_EQ(QelOpen(), 0u);
  SetState(kStarted);
  FakeReply refused;
  refused.error = 0x23200301;
  service->Script(QelMsg::CTL_WRITE, refused);
  from = service->RequestCount();
  EXPECT_EQ(QelClose(), 0x23200301u);
  EXPECT_EQ(CodesSince(from), (std::vector<uint32_t>{QelMsg::CTL_WRITE, QelMsg::CLOSE}));
  EXPECT_EQ(QelApi().ActiveDevice(), QEL_NO_DEVICE);
}

// Start and stop with their commands, flushes and the thread's awake
// request; the gate of each command while acquisition runs.
TEST_F(DeviceOps, StartStopAndCommands) {
  StartAndOpen();
  size_t from = service->RequestCount();
  EXPECT_EQ(QelStop(), 0u);  // idle: command 9 and the input flush
  EXPECT_EQ(CodesSince(from), (std::vector<uint32_t>{QelMsg::CTL_WRITE, QelMsg::FLUSH}));
  EXPECT_EQ(ThreadExecutionState(), kSleepAllowed);

  from = service->RequestCount();
  EXPECT_EQ(QelStartInput(), 0u);
  EXPECT_EQ(CodesSince(from), (std::vector<uint32_t>{QelMsg::CTL_WRITE}));
  EXPECT_EQ(RequestsOf(QelMsg::CTL_WRITE).back().record.param1, 8u);
  EXPECT_EQ(ThreadExecutionState(), kAwake);
  EXPECT_EQ(QelApi().InitialData(), 1u);
  EXPECT_EQ(QelApi().ImageFramesCounted(), 0u);
  EXPECT_EQ(QelApi().NextImagePoint(), Copy(QEL_REG_NFRAMES));

  SetState(kStarted);
  struct Row {
    const char* what;
    uint32_t (*call)();
    uint32_t expected;
  };
  const Row rows[] = {
      {"start again", QelStart, 0x23200409},
      {"command 1", [] { return Qel00000001(1); }, 0x23200409},
      {"command 0", [] { return Qel00000001(0); }, 0},
      {"output flush", [] { return Qel00000004(1); }, 0x23200409},
      {"rescan", Qel00000042, 0x23200409},
      {"unknown log code", [] { return Qel00000300(102, 0); }, 0x23201003},
  };
  for (const Row& row : rows) EXPECT_EQ(row.call(), row.expected) << row.what;
  EXPECT_EQ(QelGetLastError(), 0u);  // the unknown code is not recorded
  EXPECT_EQ(RequestsOf(QelMsg::CTL_WRITE).back().record.param1, 0u);

  SetState(kUsbOpen);
  EXPECT_EQ(Qel00000004(3), 0x23200103u);
  EXPECT_EQ(Qel00000040(), 0x23290103u);
  from = service->RequestCount();
  EXPECT_EQ(Qel00000004(1), 0u);
  EXPECT_EQ(Qel00000042(), 0u);
  EXPECT_EQ(CodesSince(from), (std::vector<uint32_t>{QelMsg::FLUSH_OUTPUT, QelMsg::RESCAN}));
}

// A failing stop command returns its code and flushes nothing.
TEST_F(DeviceOps, StopFailureSkipsTheFlush) {
  StartAndOpen();
  FakeReply refused;
  refused.error = 0x23200301;
  service->Script(QelMsg::CTL_WRITE, refused);
  const size_t from = service->RequestCount();
  EXPECT_EQ(QelStop(), 0x23200301u);
  EXPECT_EQ(CodesSince(from), (std::vector<uint32_t>{QelMsg::CTL_WRITE}));
}

// The serial text follows POWER as its payload (none for every array); a
// switch-on waits long enough for a reply that takes 3 s.
TEST_F(DeviceOps, PowerState) {
  StartService();
  EXPECT_EQ(QelSetPowerState("x", 2), 0x23200212u);
  EXPECT_EQ(QelSetPowerState("AB12", 0), 0u);
  FakeReply slow;
  slow.delayMs = 3000;
  service->Script(QelMsg::POWER, slow);
  EXPECT_EQ(QelSetPowerState("", 1), 0u);
  const std::vector<FakeRequest> power = RequestsOf(QelMsg::POWER);
  ASSERT_EQ(power.size(), 2u);
  EXPECT_EQ(power[0].record.param1, 0u);
  EXPECT_EQ(power[0].record.param2, 4u);
  EXPECT_EQ(std::string(power[0].payload.begin(), power[0].payload.end()), "AB12");
  EXPECT_EQ(power[1].record.param1, 1u);
  EXPECT_EQ(power[1].record.param2, 0u);
  EXPECT_TRUE(power[1].payload.empty());
}

// The disconnect stops the monitor and waits until the service has dropped
// the link; the next gated export connects anew. Both are awaited without a
// timing claim: the fake notes them on its own schedule, which a loaded
// sanitizer run has stretched past 10 s.
TEST_F(DeviceOps, DisconnectThenReconnect) {
  StartService();
  const uint64_t connects = service->Connects();
  const uint64_t drops = service->Disconnects();
  EXPECT_EQ(Qel00000041(), 0u);
  EXPECT_FALSE(QelConnectionMonitor::IsRunning());
  EXPECT_TRUE(WaitUntil([&] { return service->Disconnects() > drops; }, 30000)) << Log();
  EXPECT_EQ(QelSetPowerState("", 0), 0u);
  EXPECT_TRUE(QelConnectionMonitor::IsRunning());
  EXPECT_TRUE(WaitUntil([&] { return service->Connects() > connects; }, 30000)) << Log();
}

// Without a service the first open waits for the monitor's start-up and
// the service (about 10 s), a later one for the service only (about 5 s);
// each logs the connect failure and the export's failure.
TEST_F(DeviceOps, OpenWithoutService) {
  VirtualClock clock;
  clock.DriveFromThisThread(1000);
  const std::string connect = "Unable to connect to QelService: Unable to connect to QelService";
  const std::string api = "Error returned by API: Unable to connect to QelService";
  for (const uint64_t expectedMs : {10000u, 5000u}) {
    const uint64_t start = clock.NowNs();
    EXPECT_EQ(QelOpen(), 0x23200407u);
    const uint64_t elapsedMs = (clock.NowNs() - start) / 1000000;
    EXPECT_GE(elapsedMs, expectedMs);
    EXPECT_LT(elapsedMs, expectedMs + 1000);
  }
  const std::string log = Log();
  EXPECT_EQ(CountOccurrences(log, connect), 2u) << log;
  EXPECT_EQ(CountOccurrences(log, api), 2u) << log;
  EXPECT_LT(log.find(connect), log.find(api));
  // The text names the port the library tried: the service's status port.
  const int32_t base = QelPortBase();
  const std::string tried = "Unable to connect to QelService: nothing listens on port " + std::to_string(base + 18) +
                            ", QelService's status port at port base " + std::to_string(base);
  EXPECT_EQ(LastErrorText(), tried);
  EXPECT_EQ(CountOccurrences(log, tried), 2u) << log;
}

// A QEL_PORT_BASE that is no port base was meant all the same: every gated
// export fails at once, before the monitor starts, with the connect code
// raised at its final site and a text that names the variable, its value
// and the range.
TEST_F(DeviceOps, APortBaseThatIsNoneFailsTheOpenAtOnce) {
  const std::string saved = std::getenv("QEL_PORT_BASE");
  for (const char* base : {"abc", "70000", "65530", "-5"}) {
    SCOPED_TRACE(base);
    ::setenv("QEL_PORT_BASE", base, 1);
    const std::string text = "Unable to connect to QelService: QEL_PORT_BASE is \"" + std::string(base) +
                             "\", not a number from 1024 to 65516 (unset, the base is 21072)";
    EXPECT_EQ(QelOpen(), QEL_ERR_BAD_SERVICE);
    EXPECT_EQ(Qel00000040(), QEL_ERR_BAD_SERVICE_FINAL);
    EXPECT_EQ(LastErrorText(), text);
    uint32_t status = 0;
    EXPECT_EQ(Qel00000007(&status), QEL_ERR_BAD_SERVICE);
    EXPECT_FALSE(QelConnectionMonitor::IsRunning());
    EXPECT_NE(Log().find(text), std::string::npos) << Log();
  }
  ::setenv("QEL_PORT_BASE", saved.c_str(), 1);
}

}  // namespace
