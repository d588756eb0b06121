// The worker in-process under the service manager, with no device on USB (a
// recording FTDI backend that lists none), and a client on real channels of
// the test's port block. Every request is answered from the device wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/channel/service_message.h"
#include "common/runtime/log.h"
#include "common/runtime/qel_version.h"
#include "common/runtime/status_bits.h"
#include "platform/ftdi/ft_recording_backend.h"
#include "platform/scm/scm.h"
#include "service/host/call_trace.h"
#include "service/host/request_payload.h"
#include "service/host/service_handler.h"
#include "service/host/service_thread.h"
#include "tests/host/worker_service_fixture.h"
#include "tests/service/scm_fixture.h"
#include "tests/support/port_block.h"
#include "tests/support/temp_root.h"

namespace {

bool Await(const std::function<bool()>& condition) { return WaitUntil(condition); }

class WorkerWaitTest : public WorkerServiceTest {
 protected:
  void SetUp() override {
    WorkerServiceTest::SetUp();
    QelFtSetBackendForTest(&mFtdi);
    ASSERT_NO_FATAL_FAILURE(StartService());
    // The worker waits for a device and has looked for one.
    ASSERT_TRUE(Await([&] { return DeviceTestPasses() > 0; }));
  }

  // A device test pass begins by counting the FTDI bridges.
  size_t DeviceTestPasses() const { return Count(QelFtCall::ListDevices); }
  size_t Count(QelFtCall call) const {
    size_t n = 0;
    for (const QelFtRecord& r : mFtdi.Calls()) n += r.call == call ? 1 : 0;
    return n;
  }
  // A power event as the control manager hands it to the handler.
  static void PowerEvent(DWORD event) {
    EXPECT_EQ(QelServiceHandler::ControlHandlerEx(SERVICE_CONTROL_POWEREVENT, event, nullptr, nullptr), 0u);
  }
  // REQUEST_VER answered as the next reply, with its own sequence number.
  void ExpectVersionAnswered(const std::string& after) {
    const uint32_t seq = mLink.Send(QelMsg::REQUEST_VER, 0, 0);
    const std::optional<TQelServiceMessage> reply = mLink.Reply();
    ASSERT_TRUE(reply.has_value()) << after;
    EXPECT_EQ(reply->message, QelMsg::REQUEST_VER) << after;
    EXPECT_EQ(reply->seq, seq) << after;
    EXPECT_EQ(reply->errorCode, 0u) << after;
    EXPECT_EQ(reply->result, QEL_BUILD_VERSION) << after;
  }

  QelFtRecordingBackend mFtdi;
};

TEST_F(WorkerWaitTest, RequestsOfTheWaitAreAnsweredAndOthersRefused) {
  // recovers: the request went through the worker's recovery, which sets
  // the service-error bit before it answers and drops the devices.
  struct Case {
    uint32_t code, param1, param2;
    QelErrorCode error;
    uint32_t result;
    bool recovers;
  } cases[] = {
      {QelMsg::REQUEST_VER, 0, 0, 0, QEL_BUILD_VERSION, false},
      {QelMsg::CLOSE, 7, 9, 0, 0, false},
      // Only the startup flash choice is written while waiting.
      {QelMsg::REG_WRITE, 145, 0x1234, 0, 0, false},
      {QelMsg::REG_WRITE, 255, 1, 0, 0, false},
      {QelMsg::RESCAN, 3, 4, 0, 0, false},
      // 394 is not register 138 with a high bit: it is refused, and that is
      // all.
      {QelMsg::REG_WRITE, 394, 1, QEL_ERR_REGISTER_NUMBER, 0, false},
      // Served, but no device 0 exists.
      {QelMsg::HW_REV, 0, 0, 0x23220309, 0, true},
      {QelMsg::FTDI_SN, 0, 0, 0x23220309, 0, true},
      // Not served while waiting.
      {QelMsg::OPEN, 1, 2, QEL_ERR_NOT_DURING_WAIT, 0, true},
      {QelMsg::REG_READ, 138, 0, QEL_ERR_NOT_DURING_WAIT, 0, true},
      {QelMsg::REG_READ, 394, 0, QEL_ERR_NOT_DURING_WAIT, 0, true},
      {QelMsg::TEST, 5, 6, QEL_ERR_NOT_DURING_WAIT, 0, true},
      {0x9999, 0xFFFFFFFF, 0x80000000, QEL_ERR_NOT_DURING_WAIT, 0, true},
      // Status words and mailbox codes are no requests.
      {QelMsg::PING, 0, 0, QEL_ERR_NOT_DURING_WAIT, 0, true},
      {QEL_CONTROL_FLASH_RESTORE, 0, 0, QEL_ERR_NOT_DURING_WAIT, 0, true},
      {QelMsg::APMSUSPEND, 0, 0, QEL_ERR_NOT_DURING_WAIT, 0, true},
  };
  for (const Case& c : cases) {
    const std::string what = "code " + std::to_string(c.code) + "/" + std::to_string(c.param1);
    // A recovery's bit is gone once a status answer carried it (an answer
    // that did not come shows nothing).
    ASSERT_TRUE(Await([&] {
      const uint32_t word = mLink.Ping();
      return word != 0 && (word & QEL_STATUS_SVC_ERROR) == 0;
    })) << what;
    const size_t wordsBefore = mLink.StatusWords().size();
    const uint32_t seq = mLink.Send(c.code, c.param1, c.param2);
    const std::optional<TQelServiceMessage> reply = mLink.Reply();
    ASSERT_TRUE(reply.has_value()) << what;
    EXPECT_EQ(reply->message, c.code) << what;
    EXPECT_EQ(reply->seq, seq) << what;
    EXPECT_EQ(reply->param1, c.param1) << what;
    EXPECT_EQ(reply->param2, c.param2) << what;
    EXPECT_EQ(reply->replyKind, QelMsg::REPLY_RESULT) << what;
    EXPECT_EQ(reply->errorCode, c.error) << what;
    EXPECT_EQ(reply->result, c.result) << what;
    // The service's word as it stood: a client, a collection, no device.
    EXPECT_EQ(reply->systemStatus & (QEL_STATUS_SVC_CONN | QEL_STATUS_SVC_VALID | QEL_STATUS_USB),
              QEL_STATUS_SVC_CONN | QEL_STATUS_SVC_VALID)
        << what;
    if (c.recovers) {
      // The bit reaches the client once: in the reply's word, or in a
      // status answer that came first (the poller's, while the worker
      // recovered), and then the reply's word no longer holds it.
      EXPECT_TRUE(Await([&] {
        if (reply->systemStatus & QEL_STATUS_SVC_ERROR) return true;
        const std::vector<uint32_t> words = mLink.StatusWords();
        return std::any_of(words.begin() + static_cast<std::ptrdiff_t>(wordsBefore), words.end(),
                           [](uint32_t word) { return (word & QEL_STATUS_SVC_ERROR) != 0; });
      })) << what << ": the service-error bit in no answer since the request";
    } else {
      EXPECT_EQ(reply->systemStatus & QEL_STATUS_SVC_ERROR, 0u) << what;
    }
  }
  // Nothing was answered twice, and nothing reached a device.
  ExpectVersionAnswered("the table");
  EXPECT_EQ(mLink.ReplyBytesWaiting(), 0);
  EXPECT_EQ(Count(QelFtCall::Write), 0u);
  EXPECT_EQ(Count(QelFtCall::OpenEx), 0u);
  EXPECT_EQ(LogCount("Thread: received unexpected message while initializing:  39321 (0x00009999)"), 1u);
}

TEST_F(WorkerWaitTest, MailboxCodesAreNeverAnswered) {
  // Each code is taken while the worker waits, whether it is performed
  // (power events), refused (a power control has no device to switch) or
  // fails (a restore without a device): the next request gets exactly one
  // reply, its own.
  struct Case {
    DWORD control, event;
    uint32_t code;
  } cases[] = {
      {QEL_CONTROL_POWER_ON, 0, QEL_CONTROL_POWER_ON},
      {QEL_CONTROL_FLASH_DEFAULT, 0, QEL_CONTROL_FLASH_DEFAULT},
      {QEL_CONTROL_FLASH_RESTORE, 0, QEL_CONTROL_FLASH_RESTORE},
      {SERVICE_CONTROL_POWEREVENT, PBT_APMSUSPEND, QelMsg::APMSUSPEND},
      {SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMESUSPEND, QelMsg::APMRESUME},
  };
  for (const Case& c : cases) {
    const std::string taken = "Service control code taken: code= " + std::to_string(c.code) + " ";
    const size_t before = LogCount(taken);
    if (c.control == SERVICE_CONTROL_POWEREVENT) {
      PowerEvent(c.event);
    } else {
      EXPECT_EQ(SendControl(kName, c.control), 0u);
    }
    ASSERT_TRUE(Await([&] { return LogCount(taken) > before; })) << c.code;
    ExpectVersionAnswered("code " + std::to_string(c.code));
  }
  EXPECT_EQ(mLink.ReplyBytesWaiting(), 0);
  // The failing ones went through the recovery, which names the code.
  EXPECT_EQ(LogCount("Message=UNKNOWN MSG (0x88)"), 1u);
  EXPECT_EQ(LogCount("Message=UNKNOWN MSG (0x91)"), 1u);
  EXPECT_EQ(LogCount("Message=UNKNOWN MSG (0x94)"), 1u);
}

TEST_F(WorkerWaitTest, PayloadsOfRefusedRequestsAreDiscarded) {
  // Each payload reads as request records: bytes left on the channel would
  // be answered as requests before the REQUEST_VER that follows.
  struct Case {
    uint32_t code, param1, param2;
    size_t payload;
    QelErrorCode error;
  } cases[] = {
      {QelMsg::UPDATE_CONFIG, 5000, 0, 5000, QEL_ERR_NOT_DURING_WAIT},
      // Larger than the request channel's ring: taken while it arrives.
      {QelMsg::UPDATE_CONFIG, 200000, 0, 200000, QEL_ERR_NOT_DURING_WAIT},
      {QelMsg::UPDATE_FILENAME, 1, 200, 200, QEL_ERR_NOT_DURING_WAIT},
      {QelMsg::UPDATE_FILENAME, 1, 1000, 1000, QEL_ERR_NOT_DURING_WAIT},
      {QelMsg::FFT_WINDOW, 512, 0, 2048, QEL_ERR_NOT_DURING_WAIT},
      {QelMsg::FLASH_WRITE, 0x1000, 1, QEL_FLASH_SUBSECTOR_BYTES, QEL_ERR_NOT_DURING_WAIT},
      {QelMsg::ARRAY_INIT, 1024, 0, 1024, QEL_ERR_NOT_DURING_WAIT},
      // Served while waiting, refused without a device.
      {QelMsg::QEL_INIT, 1024, 0, 1024, QEL_ERR_USB_NOT_CONNECTED},
      {QelMsg::POWER, 1, 10, 10, QEL_ERR_USB_NOT_CONNECTED},
      // Announcing more than the field holds.
      {QelMsg::POWER, 1, 300, 300, QEL_ERR_PAYLOAD_TOO_LONG},
      {QelMsg::QEL_INIT, 2000, 0, 1024, QEL_ERR_PAYLOAD_TOO_LONG},
  };
  for (const Case& c : cases) {
    const std::string what = "code " + std::to_string(c.code) + " with " + std::to_string(c.payload) + " bytes";
    const std::vector<uint8_t> payload = RecordLikeBytes(c.payload);
    const uint32_t seq = mLink.Send(c.code, c.param1, c.param2, payload);
    const std::optional<TQelServiceMessage> reply = mLink.Reply();
    ASSERT_TRUE(reply.has_value()) << what;
    EXPECT_EQ(reply->seq, seq) << what;
    EXPECT_EQ(reply->errorCode, c.error) << what;
    ExpectVersionAnswered(what);
  }
  EXPECT_EQ(mLink.ReplyBytesWaiting(), 0);
}

TEST_F(WorkerWaitTest, PowerWithoutADeviceRecoversWithTheServiceErrorBitInOneStatusAnswer) {
  ASSERT_TRUE(Await([&] { return mLink.StatusWords().size() >= 2; }));
  ASSERT_EQ(ErrorAnswers(), 0u);
  const size_t passes = DeviceTestPasses();

  const uint32_t seq = mLink.Send(QelMsg::POWER, 1, 0);
  const std::optional<TQelServiceMessage> reply = mLink.Reply();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->seq, seq);
  EXPECT_EQ(reply->errorCode, QEL_ERR_USB_NOT_CONNECTED);

  // The line names the failing request and shows the worker's own trace:
  // the wait and its request handling, nothing of the status thread.
  const std::string line = "*** ERROR: QelAccess error 589300505 (0x23200319) at module 264 (0x108). Message=POWER "
                           "(0x11A), Param1=1, Param2=0, Seq=" +
                           std::to_string(seq) + ". TRACE: 0x10E (270), 0x108 (264), \n";
  EXPECT_EQ(LogCount(line), 1u) << Log();

  // One status answer carries the bit; it is gone from the next ones.
  ASSERT_TRUE(Await([&] { return ErrorAnswers() > 0; }));
  // The devices are made anew and looked for again.
  ASSERT_TRUE(Await([&] { return DeviceTestPasses() > passes; }));
  ExpectVersionAnswered("the recovery");
  mLink.Ping();
  EXPECT_EQ(ErrorAnswers(), 1u);
  EXPECT_EQ(mLink.StatusWords().back() & QEL_STATUS_SVC_ERROR, 0u);
}

// The worker's trace as it stood when it looked at the control mailbox
// (0x102), taken on the worker's own thread by the push hook.
std::mutex gMailboxTraceLock;
std::string gMailboxTrace;

TEST_F(WorkerWaitTest, TheLookAtTheControlMailboxIsTracedInsideTakingARequest) {
  QelTraceSetPushHookForTest([](uint32_t code) {
    if (code != 0x102) return;
    const std::string dump = TraceDump();
    std::lock_guard<std::mutex> lock(gMailboxTraceLock);
    gMailboxTrace = dump;
  });
  const bool seen = Await([] {
    std::lock_guard<std::mutex> lock(gMailboxTraceLock);
    return !gMailboxTrace.empty();
  });
  QelTraceSetPushHookForTest(nullptr);
  ASSERT_TRUE(seen);
  // WaitQel, MessageExists, ServiceCommandAvailable (making the devices
  // cleared the trace below the wait).
  std::lock_guard<std::mutex> lock(gMailboxTraceLock);
  EXPECT_EQ(gMailboxTrace, "TRACE: 0x10E (270), 0x106 (262), 0x102 (258), \n");
}

TEST_F(WorkerWaitTest, ASuspendStopsTheDeviceTestsUntilTheResume) {
  PowerEvent(PBT_APMSUSPEND);
  // Mailbox codes are taken before requests: once this is answered the
  // suspend was performed.
  ExpectVersionAnswered("the suspend");
  const size_t passes = DeviceTestPasses();
  // Requests are still taken every 16 ms. Over more than two test periods
  // of answered requests, no device test runs.
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(2500)) {
    ExpectVersionAnswered("while suspended");
  }
  EXPECT_EQ(DeviceTestPasses(), passes);

  PowerEvent(PBT_APMRESUMESUSPEND);
  EXPECT_TRUE(Await([&] { return DeviceTestPasses() > passes; }));
  EXPECT_EQ(mLink.ReplyBytesWaiting(), 0);
}

}  // namespace
