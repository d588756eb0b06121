// The log-file and playback exports in the test process against the fake
// service: argument checks, gate, texts cut to the caller's buffer, codes
// returned without their raising site. Each case runs in a process of its
// own (QEL and its collections live once per process).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "api/exports/export_frame.h"
#include "api/include/QelApi.h"
#include "common/runtime/status_bits.h"
#include "tests/support/datalog_writer.h"
#include "tests/support/fake_service.h"
#include "tests/support/port_block.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_until.h"

namespace {

// Connected and open but not started, the state in which most of the calls below are made.
constexpr uint32_t kOpen = QEL_STATUS_USB | QEL_STATUS_OPEN;

// Each test is one sequence in which later calls depend on the names, root and sources set
// earlier, because the library keeps them for the whole process. Steps cannot be reordered freely.
class ApiFiles : public ::testing::Test {
 protected:
  // The port base is taken before the service is created, and the link must be communicating
  // before SetState asks for an update. A fatal failure here, also one inside SetState, keeps the
  // test body from running.
  void SetUp() override {
    TestPortBase();
    service = std::make_unique<FakeService>();
    // The result is dropped; the wait below decides whether the link is up.
    QelApi().ValidateCanCall(QEL_GATE_MONITOR_ONLY);
    ASSERT_TRUE(WaitUntil([] { return QelApi().Link().IsServiceCommunicating(); }));
    SetState(kOpen);
  }

  // The service reports exactly these of USB, open and started.
  void SetState(uint32_t bits) {
    // Only these three bits are managed; others the service reports stay as they are. For kOpen,
    // 0x21, the mask 0x121 leaves 0x100 to clear, and then 0x21 is set.
    const uint32_t state = QEL_STATUS_USB | QEL_STATUS_OPEN | QEL_STATUS_API_IO;
    service->ClearStatusBits(state & ~bits);
    service->SetStatusBits(bits);
    // Fetches the new bits at once, so the next export is judged by them and not by the previous
    // state. In the middle of a test, a failure here leaves only SetState, not the test.
    ASSERT_TRUE(QelApi().Link().Monitor().RequestUpdate());
  }

  // Declared before the service, so the folder exists first and is removed only after the service
  // is gone.
  TempRoot root;
  std::unique_ptr<FakeService> service;
};

TEST_F(ApiFiles, LogfileExports) {
  char buffer[64];
  EXPECT_EQ(QelGetLogfileRoot(buffer, sizeof buffer), 0u);
  EXPECT_STREQ(buffer, "C:\\Data\\Orvane");
  EXPECT_EQ(QelGetLogfileName(buffer, sizeof buffer), 0u);
  EXPECT_STREQ(buffer, "");

  EXPECT_EQ(QelSetLogfileName("run"), 0u);
  // The filler shows where writing stops: size 10 leaves nine characters and the terminator, and
  // buffer[10] must still be '#'. A cut text still returns 0.
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(QelGetLogfileName(buffer, 10), 0u);
  EXPECT_STREQ(buffer, "C:\\Data\\O");
  EXPECT_EQ(buffer[10], '#');
  // The single name "run" became a folder and the stem of each log's file name.
  EXPECT_EQ(QelGetImageLogfileName(buffer, sizeof buffer), 0u);
  EXPECT_STREQ(buffer, "C:\\Data\\Orvane\\run\\run_IMAGE.bin");
  EXPECT_EQ(Qel00000171(buffer, sizeof buffer, 0x4000), 0u);
  EXPECT_STREQ(buffer, "C:\\Data\\Orvane\\run\\run.xml");

  struct Case {
    const char* what;
    uint32_t (*call)();
    uint32_t code;
  };
  // Static because the lambdas must capture nothing to convert to plain function pointers.
  static char b[16];
  const Case cases[] = {
      {"null name", [] { return QelSetLogfileName(nullptr); }, 0x23200210},
      {"empty after normalising", [] { return QelSetTimeDomainLogfileName("/"); }, 0x2320030F},
      {"parent folder", [] { return QelSetFrequencyDomainLogfileName("..\\x"); }, 0x23200212},
      {"two-letter drive", [] { return Qel00000170("ab:\\x", 1); }, 0x23200212},
      {"over 259 characters", [] { return QelSetImageLogfileName(std::string(300, 'x').c_str()); }, 0x23200207},
      {"null buffer", [] { return QelGetLogfileName(nullptr, 16); }, 0x23200210},
      {"one-byte buffer", [] { return QelGetTimeDomainLogfileName(b, 1); }, 0x23200207},
      {"one-byte root buffer", [] { return QelGetLogfilePath(b, 1); }, 0x23200207},
      {"null root", [] { return QelSetLogfilePath(nullptr); }, 0x23200210},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), c.code) << c.what;
    // Read directly after the call, before another export can replace the last error.
    EXPECT_EQ(QelGetLastError(), c.code) << c.what;
  }
  EXPECT_EQ(QelGetLogfileName(buffer, sizeof buffer), 0u);  // refusals changed nothing
  // The general name getter answers with the time-domain log's path.
  EXPECT_STREQ(buffer, "C:\\Data\\Orvane\\run\\run_TD.log");
  EXPECT_EQ(QelSetLogfileRoot("F:\\data"), 0x23200425u);  // no drive F

  // The numbered forms clear the last error; requested logs wait for the
  // start, so nothing reaches the service.
  EXPECT_EQ(Qel00000150(19), 0u);
  EXPECT_EQ(QelStartTimeDomainLogging(), 0u);
  EXPECT_EQ(QelStopLogging(), 0u);
  // Looks at everything recorded since the service started, so the name changes and refusals above
  // are covered as well.
  for (const FakeRequest& r : service->Requests()) {
    EXPECT_NE(r.record.message, QelMsg::UPDATE_FILENAME);
    EXPECT_NE(r.record.message, QelMsg::START_LOGGING);
  }

  // A relative path is taken below the current root, and the folder is created. The log name set
  // before is dropped with the old root.
  EXPECT_EQ(QelSetLogfilePath("runs"), 0u);
  EXPECT_TRUE(std::filesystem::is_directory(root.Map("C:\\Data\\Orvane\\runs")));
  EXPECT_EQ(QelGetLogfileRoot(buffer, sizeof buffer), 0u);
  EXPECT_STREQ(buffer, "C:\\Data\\Orvane\\runs");
  EXPECT_EQ(QelGetLogfileName(buffer, sizeof buffer), 0u);
  EXPECT_STREQ(buffer, "");

  // Without the USB bit even a plain getter is refused, with the value of
  // QEL_ERR_USB_NOT_CONNECTED.
  SetState(0);
  EXPECT_EQ(QelGetLogfileRoot(buffer, sizeof buffer), 0x23200319u);
}

TEST_F(ApiFiles, PlaybackExports) {
  std::filesystem::create_directories(root.Map("C:\\play"));
  // Both logs get the same records and differ only in this argument, so the later refusal of
  // fd.log as a time-domain source rests on it alone.
  DatalogWriter td(1), fd(2);
  for (uint32_t i = 0; i < 3; ++i) {
    td.Record(i, DatalogPayload(i, 64));
    fd.Record(i, DatalogPayload(i, 64));
  }
  ASSERT_TRUE(td.Save(root.Map("C:\\play\\td.log")));
  ASSERT_TRUE(fd.Save(root.Map("C:\\play\\fd.log")));

  // 7 is neither of the possible answers, so a result that was never written shows.
  uint32_t set = 7;
  EXPECT_EQ(QelSetTimeDomainSourceFile("C:\\play\\td.log", &set), 0u);
  EXPECT_EQ(set, 1u);
  char buffer[64];
  uint32_t inUse = 7;
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(QelGetTimeDomainSourceFile(buffer, 10, &inUse), 0u);
  EXPECT_STREQ(buffer, "C:\\play\\t");
  EXPECT_EQ(inUse, 1u);
  // The other source is still unset: that is a success with an empty text and 0, not an error.
  EXPECT_EQ(QelGetFrequencyDomainSourceFile(buffer, sizeof buffer, &inUse), 0u);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(inUse, 0u);

  struct Case {
    const char* what;
    uint32_t (*call)();
    uint32_t code;
  };
  static char b[16];
  static uint32_t n;
  // A null pointer and a bad length have different codes. "x" is no file made here, yet the null
  // set pointer decides the result.
  const Case cases[] = {
      {"null path", [] { return QelSetImageSourceFile(nullptr, &n); }, 0x23200210},
      {"null set", [] { return QelSetImageSourceFile("x", nullptr); }, 0x23200210},
      {"empty path", [] { return QelSetImageSourceFile("", &n); }, 0x23200207},
      {"null buffer", [] { return QelGetImageSourceFile(nullptr, 16, &n); }, 0x23200210},
      {"null inUse", [] { return QelGetImageSourceFile(b, 16, nullptr); }, 0x23200210},
      {"one-byte buffer", [] { return QelGetImageSourceFile(b, 1, &n); }, 0x23200207},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.code) << c.what;

  // An FD log as the TD source: refused, and the TD source is gone.
  EXPECT_EQ(QelSetTimeDomainSourceFile("C:\\play\\fd.log", &set), 0x23200427u);
  EXPECT_EQ(set, 0u);
  EXPECT_EQ(QelGetTimeDomainSourceFile(buffer, sizeof buffer, &inUse), 0u);
  EXPECT_EQ(inUse, 0u);

  // The refusal above removed this source, so it is set again for the next step to have something
  // to keep.
  EXPECT_EQ(QelSetTimeDomainSourceFile("C:\\play\\td.log", &set), 0u);
  SetState(kOpen | QEL_STATUS_API_IO);
  set = 7;
  // Once started, a change of source is refused with the value of QEL_ERR_IO_ACTIVE. The call
  // still writes 0 to set, and the time-domain source stays in use.
  EXPECT_EQ(QelSetFrequencyDomainSourceFile("C:\\play\\fd.log", &set), 0x23200409u);
  EXPECT_EQ(set, 0u);
  EXPECT_EQ(QelGetTimeDomainSourceFile(buffer, sizeof buffer, &inUse), 0u);
  EXPECT_EQ(inUse, 1u);

  // Setting the log root closes the sources.
  SetState(kOpen);
  EXPECT_EQ(QelSetLogfileRoot("runs"), 0u);
  EXPECT_EQ(QelGetTimeDomainSourceFile(buffer, sizeof buffer, &inUse), 0u);
  EXPECT_EQ(inUse, 0u);
  EXPECT_STREQ(buffer, "");
}

}  // namespace
