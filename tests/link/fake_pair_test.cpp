// The fake service and the fake client as two processes on the test's port
// block: one exchange of every kind, checked from both ends.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/runtime/log.h"
#include "tests/support/child_process.h"
#include "tests/support/port_block.h"
#include "tests/support/temp_root.h"

namespace {

TEST(FakePair, ServiceAndClientProcessesExchangeEveryKindOfMessage) {
  TempRoot root;
  TestPortBase();  // QEL_PORT_BASE for both children
  ChildProcess service(QEL_FAKE_SERVICE_PATH, {"--config-chars", "1000", "--no-fd"});
  ASSERT_TRUE(service.WaitForLine("status-open"));

  ChildProcess client(QEL_FAKE_CLIENT_PATH, {"exchange"});
  const int rc = client.Wait(120000);
  std::string printed;
  for (const auto& line : client.Lines()) printed += line + "\n";
  ASSERT_EQ(rc, 0) << printed;

  const std::vector<std::string> expected = {
      "connected=1",
      "ping bytes=36 conn=1",
      "restart conn=1",
      "flash_write error=0x2320031A seq=1",
      // The refused request's payload was consumed: this one parsed, and
      // its payload arrived whole (result and expected hash agree).
      "update_config seq=2",
      "request_config kind=2 result=1001 text=1000",
      "reg_read value=512 valid=1",
      "unknown error=0x23200107",
      // USAGE (1, 0x700000) after 0x1800000 bytes: 0x700000 more, each
      // total short of the credit by less than a packet.
      "usage",
      "stopped",
  };
  ASSERT_EQ(client.Lines().size(), expected.size()) << printed;
  for (size_t i = 0; i < expected.size(); ++i) {
    const std::string& line = client.Lines()[i];
    if (expected[i] == "update_config seq=2") {
      // "update_config seq=2 result=0xHHHHHHHH expected=0xHHHHHHHH"
      const size_t r = line.find(" result="), e = line.find(" expected=");
      ASSERT_TRUE(r != std::string::npos && e != std::string::npos) << line;
      EXPECT_EQ(line.substr(0, r), expected[i]);
      EXPECT_EQ(line.substr(r + 8, e - r - 8), line.substr(e + 10)) << line;
      continue;
    }
    if (expected[i] == "usage") {
      long long before = -1, after = -1;
      ASSERT_EQ(std::sscanf(line.c_str(), "usage short_before=%lld short_after=%lld", &before, &after), 2) << line;
      EXPECT_TRUE(before >= 0 && before < 1024) << line;
      EXPECT_TRUE(after >= 0 && after < 1024) << line;
      continue;
    }
    EXPECT_EQ(line, expected[i]);
  }

  // The service took the client once (the second START changed nothing),
  // dropped it on STOP and opened its status channels again.
  ASSERT_TRUE(service.WaitForLine("disconnected"));
  ASSERT_TRUE(service.WaitForLine("status-open", 15000, 1));
  EXPECT_EQ(service.Count("connected"), 1u);
  EXPECT_EQ(service.Terminate(), 0);
}

}  // namespace
