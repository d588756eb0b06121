// The far end of a channel in its own process, for tests that kill a peer:
//
//   channel_peer reader <id>            reads for ever; prints "attached" once
//                                       the first bytes came
//   channel_peer writer <id> <text>     writes the text once a reader is
//                                       attached, prints "sent", then idles
//
// The port base comes from QEL_PORT_BASE as in any process of the system.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/runtime/qel_time.h"
#include "common/channel/socket_channel.h"
#include "tests/channel/test_channels.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  const auto id = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  if (mode == "reader") {
    auto reader = channel_test::MakeChannel(id, QEL_SOCKET_ROLE_READER);
    reader->Open();
    std::vector<uint8_t> buf(65536);
    bool announced = false;
    for (;;) {
      const uint32_t n = reader->Read(buf.data(), static_cast<uint32_t>(buf.size()));
      if (n > 0 && !announced) {
        std::puts("attached");
        std::fflush(stdout);
        announced = true;
      }
      if (n == 0) SleepMs(1);
    }
  }
  if (mode == "writer" && argc >= 4) {
    auto writer = channel_test::MakeChannel(id, QEL_SOCKET_ROLE_WRITER);
    writer->Open();
    const auto len = static_cast<uint32_t>(std::strlen(argv[3]));
    for (;;) {
      try {
        if (writer->Write(argv[3], len) == len) break;
      } catch (QelErrorCode) {
        // no reader yet
      }
    }
    std::puts("sent");
    std::fflush(stdout);
    for (;;) SleepMs(1000);
  }
  return 2;
}
