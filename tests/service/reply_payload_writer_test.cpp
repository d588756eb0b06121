// Reply payloads in pieces against a scripted channel on virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/runtime/log.h"
#include "service/client/reply_payload_writer.h"
#include "service/client/service_dll_interface.h"
#include "tests/support/temp_root.h"
#include "tests/support/thrown_code.h"
#include "tests/support/virtual_clock.h"

namespace {

// A channel that takes at most `takes[i]` bytes of the i-th offer (the last
// value repeats) and spends `costMs[i]` of virtual time on it.
struct ScriptedChannel {
  VirtualClock& clock;
  // Must hold at least one value, since the last index is computed as size() - 1; costMs may be
  // empty, which means no time passes.
  std::vector<uint32_t> takes;
  std::vector<uint64_t> costMs;
  std::vector<uint32_t> offered;
  std::vector<uint8_t> received;

  uint32_t operator()(const uint8_t* piece, uint32_t n) {
    // Taken before the offer is recorded, so the first call uses entry 0.
    const size_t i = offered.size();
    offered.push_back(n);
    const uint32_t take = std::min(n, takes[std::min(i, takes.size() - 1)]);
    received.insert(received.end(), piece, piece + take);
    clock.AdvanceMs(costMs.empty() ? 0 : costMs[std::min(i, costMs.size() - 1)]);
    return take;
  }
};

// The limit is checked between pieces, not within one. With costs of 400 and 600 ms, 1000 ms have
// passed after two pieces, so the last 4464 bytes are never offered. With 0 and 999 ms the last
// piece is still offered, and its own 5000 ms do not matter because nothing remains after it.
TEST(ReplyPayloadWriter, PiecesOfAtMost32768AndTheOneSecondLimit) {
  struct Case {
    const char* name;
    uint32_t length;
    std::vector<uint32_t> takes;
    std::vector<uint64_t> costMs;
    std::vector<uint32_t> firstOffers;  // the offers expected first
    QelErrorCode error;
    uint32_t received;
  };
  const uint32_t all = 0xFFFFFFFF;
  const Case cases[] = {
      {"whole pieces", 70000, {all}, {}, {32768, 32768, 4464}, 0, 70000},
      {"exactly one piece", 32768, {all}, {}, {32768}, 0, 32768},
      {"nothing to write", 0, {all}, {}, {}, 0, 0},
      {"the rest is offered again", 40000, {10000, all}, {}, {32768, 30000}, 0, 40000},
      {"a slow last piece still completes", 70000, {all}, {0, 999, 5000}, {32768, 32768, 4464}, 0, 70000},
      {"a channel that takes nothing", 70000, {0}, {}, {32768, 32768}, QEL_ERR_REPLY_PAYLOAD_TIMEOUT, 0},
      {"stalls after one piece", 70000, {32768, 0}, {600, 0}, {32768, 32768}, QEL_ERR_REPLY_PAYLOAD_TIMEOUT, 32768},
      {"time is up before the last piece", 70000, {all}, {400, 600}, {32768, 32768}, QEL_ERR_REPLY_PAYLOAD_TIMEOUT,
       65536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    LogResetForTest();
    VirtualClock clock;
    std::vector<uint8_t> data(c.length);
    // The shift term makes each block of 256 bytes differ from the one before: index 0 gives 0,
    // index 256 gives 1. Without it, a piece repeated or skipped by a multiple of 256 bytes would
    // go unnoticed.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    ScriptedChannel channel{clock, c.takes, c.costMs, {}, {}};

    const uint64_t startNs = clock.NowNs();
    // Passed by reference so that the offers and bytes are recorded in this object and not in a
    // copy.
    EXPECT_EQ(ThrownCode([&] { QelWriteReplyPayload(std::ref(channel), data.data(), c.length); }), c.error);
    const uint64_t elapsedMs = (clock.NowNs() - startNs) / 1000000;
    ASSERT_GE(channel.offered.size(), c.firstOffers.size());
    EXPECT_TRUE(std::equal(c.firstOffers.begin(), c.firstOffers.end(), channel.offered.begin()));
    if (c.error == 0) {
      // Only a success has a fixed number of offers; a stalled channel may be offered the same
      // bytes many times before the limit.
      EXPECT_EQ(channel.offered.size(), c.firstOffers.size());
    }
    EXPECT_EQ(channel.received.size(), c.received);
    // Holds for failures too: what did arrive must be an unbroken start of the payload.
    EXPECT_TRUE(std::equal(channel.received.begin(), channel.received.end(), data.begin()));
    const std::string log = ReadFileText(root.LogFile());
    if (c.error != 0) {
      // The two spaces after the equals sign belong to the logged text.
      const std::string line = "Timeout while writing message data. Remaining bytes to write =  " +
                               std::to_string(c.length - c.received);
      EXPECT_NE(log.find(line), std::string::npos) << log;
      // Given up once the second has passed, not earlier.
      EXPECT_GE(elapsedMs, 1000u);
    } else {
      EXPECT_EQ(log.find("Timeout while writing"), std::string::npos) << log;
    }
  }
}

}  // namespace
