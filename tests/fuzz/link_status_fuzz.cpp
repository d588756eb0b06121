// The client library's side of the status traffic: the status words that
// every reply record carries (system status word, device status word 0)
// merged into the library's own word, and the device status words copied
// out to an application's buffer.
// Reader: api/link/connection_monitor.cpp
//
// Input: records of 9 bytes, each a system status word, a device word and
// a byte count for the copy (0-255). After each merge the word keeps the
// library's own bits, takes every other bit from the received word (as the
// shared merge rule says) and has QEL_STATUS_COMM_OK; reading it with
// clearNew clears QEL_STATUS_NEW alone. The copy writes min(count / 2, 16)
// words and nothing beyond them: word 0 as received, the others as they
// were; a copy refused (the words went stale, nothing refreshes them here)
// writes nothing.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "api/link/connection_monitor.h"
#include "api/link/dll_service_interface.h"
#include "common/channel/status_exchange.h"
#include "common/runtime/status_bits.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

constexpr size_t kGuard = 16;
constexpr uint8_t kGuardByte = 0xB7;

// The link is made once (never connected: no monitor thread runs); the
// device words other than word 0 stay as it made them.
QelDllServiceInterface* gLink = nullptr;
uint16_t gInitialWords[QEL_DEVICE_STATUS_WORDS];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gLink = new QelDllServiceInterface;
  // A copy right after a merge is fresh: it gives the words as they are.
  gLink->Monitor().UpdateStatusFromMessageReply(0, 0);
  FUZZ_CHECK(gLink->ReadVhdlStatus(gInitialWords, sizeof gInitialWords), "fresh words refused");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QelConnectionMonitor& monitor = gLink->Monitor();
  FuzzBytes in(data, size);
  while (in.Left() > 0) {
    const uint32_t received = in.Word();
    const uint32_t device = in.Word();
    const uint32_t bytes = in.Byte();

    const uint32_t own = monitor.SystemStatus(false);
    monitor.UpdateStatusFromMessageReply(device, received);
    const uint32_t merged = monitor.SystemStatus(false);
    FUZZ_CHECK(merged == QelMergeServiceStatus(own, received),
               "own 0x%08X, received 0x%08X: merged 0x%08X, the rule gives 0x%08X", own, received, merged,
               QelMergeServiceStatus(own, received));
    FUZZ_CHECK(monitor.SystemStatus(true) == merged, "reading with clearNew changed the word read");
    FUZZ_CHECK(monitor.SystemStatus(false) == (merged & ~QEL_STATUS_NEW), "clearNew cleared 0x%08X",
               merged & ~monitor.SystemStatus(false));
    FUZZ_CHECK(!QelConnectionMonitor::SystemStatusDebugStr(merged).empty(), "no status text");

    std::vector<uint8_t> buffer(bytes + 2 * kGuard, kGuardByte);
    // The words start on an even offset as a uint16_t array does.
    auto* words = reinterpret_cast<uint16_t*>(buffer.data() + kGuard);
    const bool copied = gLink->ReadVhdlStatus(words, bytes);
    const size_t n = copied ? std::min<uint32_t>(bytes / 2, QEL_DEVICE_STATUS_WORDS) : 0;
    for (size_t i = 0; i < buffer.size(); ++i) {
      if (i >= kGuard && i < kGuard + 2 * n) continue;
      FUZZ_CHECK(buffer[i] == kGuardByte, "byte %zu of a %u-byte copy written (copied: %d)", i - kGuard, bytes,
                 copied);
    }
    for (size_t i = 0; i < n; ++i) {
      uint16_t word;
      std::memcpy(&word, buffer.data() + kGuard + 2 * i, sizeof word);
      const uint16_t expected = i == 0 ? static_cast<uint16_t>(device) : gInitialWords[i];
      FUZZ_CHECK(word == expected, "device word %zu: 0x%04X, 0x%04X expected", i, word, expected);
    }
  }
  return 0;
}
