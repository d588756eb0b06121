// Replies scripted on the fake service reach the fake client through the
// service's own reply path, in one process.
#include <gtest/gtest.h>

#include <string>

#include "common/runtime/log.h"
#include "tests/support/fake_client.h"
#include "tests/support/fake_service.h"
#include "tests/support/port_block.h"
#include "tests/support/temp_root.h"
#include "tests/support/thrown_code.h"

namespace {

TEST(FakeScript, ScriptedRepliesReplaceTheBuiltInAnswers) {
  LogResetForTest();
  TempRoot root;
  TestPortBase();
  FakeService service;
  FakeClient client;
  ASSERT_TRUE(client.Connect());
  client.StartKeepAlive();  // a reply that never comes is waited for twice

  struct Case {
    const char* name;
    uint32_t code;
    FakeReply reply;
    QelErrorCode thrown;
    uint32_t result;
  };
  FakeReply result;
  result.result = 0x01020304;
  FakeReply refused;
  refused.error = 0x23200319;
  FakeReply late;
  late.delayMs = 300;
  late.result = 7;
  FakeReply silent;
  silent.noReply = true;
  const Case cases[] = {
      {"result", QelMsg::REQUEST_VER, result, 0, 0x01020304},
      {"error word", QelMsg::OPEN, refused, 0x23200319, 0},
      {"delayed", QelMsg::HW_REV, late, 0, 7},
      {"no reply", QelMsg::CLOSE, silent, QEL_ERR_RESPONSE_TIMEOUT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.Script(c.code, c.reply);
    TQelServiceMessage reply{};
    EXPECT_EQ(ThrownCode([&] { reply = client.Request(c.code, 0, 0); }), c.thrown);
    if (c.thrown == 0) {
      EXPECT_EQ(reply.result, c.result);
    }
  }

  // A text, and the built-in answer of an unscripted code.
  FakeReply text;
  text.text = "<config/>";
  service.Script(QelMsg::REQUEST_CONFIG, text);
  EXPECT_EQ(client.RequestString(QelMsg::REQUEST_CONFIG), "<config/>");
  EXPECT_EQ(client.RequestString(QelMsg::FTDI_SN), "FAKE0001");
  client.StopKeepAlive();
  client.Disconnect();
}

}  // namespace
