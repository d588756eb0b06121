// The export frame and the call gate, run in the test process against the
// fake service on real channels. Each case runs in a process of its own
// (CTest filters one case per run): the connection monitor, the last-call
// name and QEL live once per process.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/exports/export_frame.h"
#include "api/include/QelApi.h"
#include "api/link/connection_monitor.h"
#include "common/channel/channel_collection.h"
#include "common/runtime/status_bits.h"
#include "tests/support/fake_service.h"
#include "tests/support/port_block.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_until.h"

namespace {

constexpr uint32_t kNotProvided = 0x23201003;
constexpr uint32_t kStateBits = QEL_STATUS_USB | QEL_STATUS_OPEN | QEL_STATUS_API_IO;

std::string LastCall() {
  char buffer[64];
  Qel00000210(buffer, sizeof buffer);
  return buffer;
}

class ApiFrame : public ::testing::Test {
 protected:
  void SetUp() override { TestPortBase(); }

  // Starts the fake and lets the library's monitor connect to it.
  void StartService() {
    service = std::make_unique<FakeService>();
    Qel000000A0();
    ASSERT_TRUE(WaitUntil([] { return QelApi().Link().IsServiceCommunicating(); }));
  }

  // The service reports exactly these of USB, open and started.
  void SetState(uint32_t bits) {
    service->ClearStatusBits(kStateBits & ~bits);
    service->SetStatusBits(bits);
    ASSERT_TRUE(QelApi().Link().Monitor().RequestUpdate());
  }

  // The service goes away and `next` comes up in its place. The library has
  // just taken a status word of the old service (the monitor's next poll is
  // a second away), and returns once its status request channel has been
  // taken by the next service's reader: the state in which an application
  // that starts the next service calls its first export.
  template <typename Next>
  void Replace(Next&& next) {
    const QelSocket& request = QelApi().Link().Channels().Channel(QEL_CHANNEL_ST_REQ);
    ASSERT_TRUE(QelApi().Link().Monitor().RequestUpdate());
    const uint64_t old = request.ConnectionCount();
    service.reset();
    next();
    ASSERT_TRUE(WaitUntil([&] { return request.IsConnected() && request.ConnectionCount() != old; }));
  }

  std::string Log() const { return ReadFileText(root.LogFile()); }

  TempRoot root;
  std::unique_ptr<FakeService> service;
};

TEST_F(ApiFrame, EntryNames) {
  StartService();
  EXPECT_EQ(LastCall(), "ABCDEFG");
  struct Row {
    uint32_t (*call)();
    const char* entry;  // nullptr: the export records no entry name
  };
  const Row rows[] = {
      {QelOpen, "QelOpen"},
      {Qel00000041, "[Disconnect]"},
      {[] { return Qel00000055(nullptr, nullptr, nullptr, nullptr); }, "QelGetImageExtents"},
      {[] { return QelGetImageSize(nullptr); }, "QelGetImageExtents"},
      {[] { return Qel00000056(nullptr, nullptr); }, "QelGetMemoryPercentUsed"},
      {[] { return QelGetMemoryPercentUsed(nullptr); }, "QelGetMemoryPercentUsed"},
      {[] { return Qel00000106(nullptr, nullptr, 0, nullptr); }, "QelSetMicrophoneCoordinates"},
      {[] { return QelGetArrayDescription(nullptr, 0); }, "QelGetDescription"},
      {[] { return QelGetArrayModel(nullptr, 0); }, "QelGetModel"},
      {[] { return QelGetArraySerialNumber(nullptr, 0); }, "QelGetSerialNumber"},
      {[] { return QelGetDescription(nullptr, 0); }, "Qel00000037"},
      {[] { return QelGetModel(nullptr, 0); }, "Qel00000036"},
      {[] { return QelGetSerialNumber(nullptr, 0); }, "Qel00000035"},
      {[] { uint32_t s; return QelGetAvailabilityStatus(&s); }, "QelGetQelAvailabilityStatus"},
      {[] { return QelGetCameraResolution(nullptr); }, "QelGetCameraResolution"},
      {[] { return QelGetCameraResolutionEx(nullptr, nullptr, nullptr); }, "QelGetCameraResolution"},
      {[] { return QelGetTimeDomainFrameBufferSize(nullptr); }, "QelGetTimeDomainFrameBufferNumFrames"},
      {[] { return QelGetTimeDomainFrameOrder(nullptr); }, "QelGetTransposeEnabled"},
      {[] { return QelGetFrequencyDomainBlockSize(nullptr); }, "QelGetBlockSize"},
      {[] { return QelGetTimeDomainBlockSize(nullptr); }, "QelGetBlockSize"},
      {[] { return QelSetFrequencyDomainBlockSize(0); }, "QelSetBlockSize"},
      {[] { return QelSetTimeDomainBlockSize(0); }, "QelSetBlockSize"},
      {QelStartInput, "QelStart"},
      {QelStopInput, "QelStop"},
      {[] { char b[8]; return QelGetLogfilePath(b, sizeof b); }, "QelGetLogfileRoot"},
      {[] { return QelSetLogfilePath("runs"); }, "QelSetLogfileRoot"},
      {Qel00000021, "Qel00000921"},
      {[] { uint32_t s; return Qel00000007(&s); }, nullptr},
      {Qel00000040, nullptr},
      {[] { return Qel00000070(0, 0); }, nullptr},
      {[] { return Qel00000071(0, nullptr); }, nullptr},
      {Qel000000A0, nullptr},
      {Qel000000AD, nullptr},
      {Qel00000130, nullptr},
      {[] { return Qel00000150(1); }, nullptr},
      {[] { return Qel00000160(1); }, nullptr},
      {[] { return Qel00000229(0, nullptr); }, nullptr},
      {QelGetLastError, nullptr},
      {[] { return Qel00000133(0); }, nullptr},
      {[] { return Qel00000132(0, 0, nullptr); }, nullptr},
      {[] { Qel00000131(7); return 0u; }, nullptr},
      {[] { char b[8]; Qel00000210(b, sizeof b); return 0u; }, nullptr},
      {[] { char b[8]; QelGetLastErrorString(b, sizeof b); return 0u; }, nullptr},
      {[] { char b[8]; return Qel0000020A(0, b, sizeof b); }, nullptr},
  };
  for (const Row& row : rows) {
    QelClose();  // names itself, so a silent export shows "QelClose" after it
    row.call();
    EXPECT_EQ(LastCall(), row.entry != nullptr ? row.entry : "QelClose") << (row.entry ? row.entry : "silent");
  }
}

TEST_F(ApiFrame, GateTable) {
  StartService();
  // One export of each mask; the first reads the library's version, which
  // never fails past its gate (0); the bridge's serial number (0x14) passes
  // its gate into a request that the fake answers (0). The firmware version
  // (0x10) and the read pass into the selection of a device that the
  // library's configuration does not hold, as it was never opened
  // (0x23220309, shown without its raising-site bits); the initialisation
  // passes into its check of an identity string too long for its field,
  // before anything is sent; the last switches the power off, which the
  // fake grants.
  constexpr uint32_t kPowered = 0;
  constexpr uint32_t kReadPastGate = 0x23200309;
  constexpr uint32_t kVersion = 0;
  constexpr uint32_t kLongIdentity = 0x23200207;
  constexpr uint32_t kBridgeSerial = 0;
  struct Mask {
    const char* name;
    uint32_t (*call)();
  };
  const Mask masks[] = {
      {"0x01", [] { uint32_t a, b, c; return QelGetDllVersion(&a, &b, &c); }},
      {"0x10", [] { uint32_t a, b, c; return QelGetFirmwareVersion(&a, &b, &c); }},
      {"0x12", [] { return QelRead(nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, 0); }},
      {"0x14", [] { char serial[16]; return Qel00000204(serial, sizeof serial); }},
      {"0x24",
       [] {
         const std::string tooLong(256, 'M');
         return Qel00000100(tooLong.c_str(), "SN", "Desc");
       }},
      {"0x40", [] { return QelSetPowerState("", 0); }},
  };
  struct State {
    uint32_t bits;
    uint32_t expected[6];  // by mask, in the order above
  };
  const uint32_t usb = QEL_STATUS_USB, open = QEL_STATUS_OPEN, started = QEL_STATUS_API_IO;
  const State states[] = {
      {0, {kVersion, 0x23200319, 0x23200319, 0x23200319, 0x23200319, 0x23200319}},
      {usb, {kVersion, 0x23200309, 0x23200309, 0x23200309, kLongIdentity, kPowered}},
      {usb | open, {kVersion, kReadPastGate, 0x2320040A, kBridgeSerial, 0x23200307, kPowered}},
      {usb | open | started, {kVersion, kReadPastGate, kReadPastGate, 0x23200409, 0x23200307, kPowered}},
      {open, {kVersion, 0x23200319, 0x23200319, 0x23200319, 0x23200307, 0x23200319}},
  };
  for (const State& state : states) {
    SetState(state.bits);
    for (size_t i = 0; i < std::size(masks); ++i) {
      EXPECT_EQ(masks[i].call(), state.expected[i]) << "state 0x" << std::hex << state.bits << " mask " << masks[i].name;
      EXPECT_EQ(QelGetLastError(), state.expected[i]);
    }
  }
  // The codes of the read and the firmware version came from past the gate,
  // not from its open check.
  SetState(usb | open | started);
  masks[2].call();
  EXPECT_EQ(Qel00000040(), 0x23220309u);
  SetState(usb | open);
  masks[1].call();
  EXPECT_EQ(Qel00000040(), 0x23220309u);
}

TEST_F(ApiFrame, UsbFailureKeepsItsRaisingSite) {
  StartService();
  SetState(0);
  uint32_t rate = 0;
  EXPECT_EQ(QelGetSampleRate(&rate), 0x23200319u);
  EXPECT_EQ(QelGetLastError(), 0x23200319u);
  EXPECT_EQ(Qel00000040(), 0x23210319u);
  const std::string log = Log();
  EXPECT_NE(log.find("Error returned by API: USB cable is not connected (last QEL error = 0x23210319)"),
            std::string::npos)
      << log;
}

// After a service is replaced, a gated export is judged on the new service's
// own status: the old one had no USB, the new one has; the export waits for
// the new link's first status and its request reaches the new service.
// (The library takes the new service on its own schedule, a pause and then a
// connect, which a loaded machine stretched past the 5 s that an export
// waits for a service: that is awaited first.)
TEST_F(ApiFrame, ReplacedServiceIsJudgedOnItsOwnStatus) {
  StartService();
  SetState(0);
  Replace([&] { service = std::make_unique<FakeService>(); });
  ASSERT_TRUE(WaitUntil([&] { return service->Connects() >= 1; }, 30000)) << "the library did not take the new service";
  EXPECT_EQ(QelSetPowerState("FAKE0001", 1), 0u);
  const std::vector<FakeRequest> requests = service->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].record.message, QelMsg::POWER);
}

// A new service that takes the status channel but never answers a poll: the
// gated export is not refused on the old service's word (no USB) but waits
// and fails as without a service.
TEST_F(ApiFrame, ReplacementWithoutStatusFailsAsWithoutService) {
  StartService();
  SetState(0);
  QelChannelCollection silent(QEL_SIDE_SERVICE);
  Replace([&] { silent.OpenStatusChannels(); });
  EXPECT_EQ(QelSetPowerState("FAKE0001", 1), 0x23200407u);
  const std::string log = Log();
  EXPECT_NE(log.find("Error returned by API: Unable to connect to QelService"), std::string::npos) << log;
  EXPECT_EQ(log.find("Error returned by API: USB cable is not connected"), std::string::npos) << log;
}

TEST_F(ApiFrame, HandlersTurnExceptionsIntoCodes) {
  EXPECT_EQ(RunExport("Probe", [] { throw std::runtime_error("probe failed in its body"); }), 0x2320030Fu);
  EXPECT_EQ(RunExport("Probe", [] { throw 5; }), 0x2320030Fu);
  EXPECT_EQ(RunExport("Probe", [] { QelThrow(0x23210319); }), 0x23200319u);
  EXPECT_EQ(Qel00000040(), 0x23210319u);
  // The runtime-error group keeps its site bits in the result.
  EXPECT_EQ(RunExport("Probe", [] { QelThrow(0x23270802); }), 0x23270802u);
  EXPECT_EQ(RunExport("Probe", [] {}), 0u);
  const std::string log = Log();
  const size_t text = log.find("probe failed in its body");
  const size_t unknown = log.find("Unknown exception");
  ASSERT_NE(text, std::string::npos) << log;
  ASSERT_NE(unknown, std::string::npos) << log;
  EXPECT_LT(text, unknown);
}

TEST_F(ApiFrame, ErrorExports) {
  char buffer[64];
  // A table text copied whole, and cut to a short buffer whose end stays.
  EXPECT_EQ(Qel0000020A(0x23200212, buffer, sizeof buffer), 0u);
  EXPECT_STREQ(buffer, "Invalid parameter");
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(Qel0000020A(0x23200212, buffer, 8), 80u);
  EXPECT_STREQ(buffer, "Invalid");
  EXPECT_EQ(buffer[8], '#');
  // A code outside the table: the length of its text.
  EXPECT_EQ(Qel0000020A(0x12345678, buffer, sizeof buffer), std::strlen("Unknown error (code=0x12345678)"));
  EXPECT_STREQ(buffer, "Unknown error (code=0x12345678)");
  std::memset(buffer, '#', sizeof buffer);
  Qel0000020A(0x23200212, buffer, 0);
  Qel0000020A(0x12345678, buffer, 0);
  EXPECT_EQ(buffer[0], '#');

  // The last-call name cut to the buffer, nothing past it, nothing for none.
  QelClose();
  std::memset(buffer, '#', sizeof buffer);
  Qel00000210(buffer, 4);
  EXPECT_STREQ(buffer, "Qel");
  EXPECT_EQ(buffer[4], '#');
  std::memset(buffer, '#', sizeof buffer);
  Qel00000210(buffer, 0);
  EXPECT_EQ(buffer[0], '#');
  Qel00000210(nullptr, 16);

  // The error string; a null buffer leaves the last error as it was.
  EXPECT_EQ(Qel00000300(100 - 1, 0), kNotProvided);  // not a known code: not recorded
  EXPECT_EQ(QelGetLastError(), 0u);
  EXPECT_EQ(LastCall(), "Qel00000300");
  EXPECT_EQ(RunExport("Probe", [] { QelThrow(kNotProvided); }), kNotProvided);
  QelGetLastErrorString(nullptr, 16);
  EXPECT_EQ(QelGetLastError(), kNotProvided);
  QelGetLastErrorString(buffer, sizeof buffer);
  char expected[64];
  Qel0000020A(kNotProvided, expected, sizeof expected);
  EXPECT_STREQ(buffer, expected);

  // The test value.
  EXPECT_EQ(Qel00000130(), 0u);
  Qel00000131(0xA5A5A5A5);
  EXPECT_EQ(Qel00000130(), 0xA5A5A5A5u);
  EXPECT_EQ(QelGetLastError(), kNotProvided);
}

TEST_F(ApiFrame, ArgumentChecksComeBeforeTheGate) {
  EXPECT_EQ(QelSetPowerState(nullptr, 1), 0x23200210u);
  EXPECT_EQ(QelSetPowerState("", 2), 0x23200212u);
  EXPECT_EQ(Qel00000132(1, 2, nullptr), 0x23200210u);
  EXPECT_FALSE(QelConnectionMonitor::IsRunning());
}

// Without a service a gated export waits for the monitor's start-up and the
// service wait, then fails with the connect code and both log entries; an
// export of mask 0x01 afterwards does not wait for the service.
TEST_F(ApiFrame, NoService) {
  uint32_t rate = 0;
  EXPECT_EQ(QelGetSampleRate(&rate), 0x23200407u);
  const std::string log = Log();
  const size_t connect = log.find("Unable to connect to QelService: Unable to connect to QelService");
  const size_t api = log.find("Error returned by API: Unable to connect to QelService");
  ASSERT_NE(connect, std::string::npos) << log;
  ASSERT_NE(api, std::string::npos) << log;
  EXPECT_LT(connect, api);
  // The port tried, before the gate's entry.
  const size_t tried = log.find("Unable to connect to QelService: nothing listens on port ");
  ASSERT_NE(tried, std::string::npos) << log;
  EXPECT_LT(tried, connect);
  const size_t failures = CountOccurrences(log, "Unable to connect to QelService: ");
  uint32_t major = 0, minor = 0, build = 0;
  EXPECT_EQ(QelGetDllVersion(&major, &minor, &build), 0u);
  EXPECT_EQ(CountOccurrences(Log(), "Unable to connect to QelService: "), failures);
}

}  // namespace
