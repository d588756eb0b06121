// The fake service program in script mode: a script file sets its replies,
// registers and stream, and every request it takes appears in its log.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/channel/channel_ids.h"
#include "common/channel/service_message.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_client.h"
#include "tests/support/port_block.h"
#include "tests/support/temp_root.h"
#include "tests/support/thrown_code.h"
#include "tests/support/wait_until.h"

namespace {

// Splits the text at newlines. The newline that ends the last line adds no empty element, so the
// result compares directly with a list of expected lines.
std::vector<std::string> FileLines(const std::string& path) {
  std::istringstream in(ReadFileText(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(FakeScriptProgram, ScriptSetsRepliesRegistersAndFramesAndTheLogListsEveryRequest) {
  TempRoot root;
  TestPortBase();
  const std::string script = root.Path() + "/fake.script";
  const std::string log = root.Path() + "/requests.log";
  {
    // The inner block closes the stream, so the whole script is on disk before the child process
    // opens it.
    std::ofstream out(script);
    out << "# a device of 2 x 4 samples\n"
           "register 4 0x1F   # microphones - 1\n"
           "text 513   serial  with blanks \n"
           "result 522 0x01020304\n"
           "error 265 0x23200305\n"
           "frame-bytes 32\n"
           "fd off\n"
           "frames 3\n"
           "content counter\n"
           "log "
        << log << "\n";
  }
  ChildProcess service(QEL_FAKE_SERVICE_PATH, {"--script", script});
  // The program holds its events back until the script is applied, so from this line on the
  // scripted replies and registers are in place.
  ASSERT_TRUE(service.WaitForLine("status-open"));

  FakeClient client;
  ASSERT_TRUE(client.Connect());
  client.StartKeepAlive();
  // The program skips the blanks between the code and the text but keeps the inner and trailing
  // ones, hence the space at the end.
  EXPECT_EQ(client.RequestString(QelMsg::FTDI_SN), "serial  with blanks ");
  EXPECT_EQ(client.Request(QelMsg::REQUEST_VER, 0, 0).result, 0x01020304u);
  EXPECT_EQ(ThrownCode([&] { client.Request(QelMsg::FLUSH, 0, 0); }), 0x23200305u);
  client.Request(QelMsg::REG_READ, 4, 0);
  const std::vector<uint8_t> value = client.ReadReplyData(QEL_CHANNEL_REG, 8);
  uint32_t words[2];
  std::memcpy(words, value.data(), sizeof words);
  EXPECT_EQ(words[0], 0x1Fu);
  EXPECT_EQ(words[1], 1u);

  // Three counted frames of eight 32-bit elements, then the stream ends.
  client.Request(QelMsg::CTL_WRITE, QelMsg::CTL_START_INPUT, 0);
  std::vector<uint32_t> frames(3 * 8);
  uint32_t got = 0;
  // The counter is in bytes, so partial reads append until all 3 * 32 = 96 bytes are there.
  ASSERT_TRUE(WaitUntil([&] {
    got += client.ReadDataChannel(QEL_CHANNEL_TD, reinterpret_cast<uint8_t*>(frames.data()) + got,
                                  static_cast<uint32_t>(frames.size() * 4) - got, 32, false);
    return got == frames.size() * 4;
  }));
  for (uint32_t n = 0; n < 3; ++n) {
    // Element 5 of frame 2, for example, must be 2000005.
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(frames[n * 8 + i], n * 1000000u + i) << n << " " << i;
  }
  client.Request(QelMsg::CTL_WRITE, QelMsg::CTL_STOP_INPUT, 0);
  client.Disconnect();
  // The log is drained every 20 ms and once more after the stop signal, so only after the exit is
  // the file sure to hold the last requests.
  EXPECT_EQ(service.Terminate(), 0);

  const std::vector<std::string> expected = {
      "request 513 0 0 0 FTDI_SN",
      "request 522 0 0 0 REQUEST_VER",
      "request 265 0 0 0 FLUSH",
      "request 517 4 0 0 REG_READ LAST_MIC",
      "request 268 8 0 0 START_INPUT",
      "request 268 9 0 0 STOP_INPUT",
  };
  // The whole list is compared, so an extra, missing or reordered request fails too.
  EXPECT_EQ(FileLines(log), expected);
}

TEST(FakeScriptProgram, AFaultyScriptIsRefusedWithItsLine) {
  TempRoot root;
  const std::string script = root.Path() + "/bad.script";
  // The temporary stream closes at the end of this statement, before the child reads the file.
  std::ofstream(script) << "register 4 1\nfd maybe\n";
  ChildProcess service(QEL_FAKE_SERVICE_PATH, {"--script", script});
  // The first line is accepted; "maybe" is neither on nor off, so loading throws and the program
  // exits with 2.
  EXPECT_EQ(service.Wait(), 2);
}

}  // namespace
