// qel_e2e_stream_client: a client of QelService in a process of its own, to
// be killed mid-stream. It connects, waits up to 90 s for the device to be
// found, powered, tested and loaded, opens it, starts input, prints
// "streaming" once TD data came, and goes on reading (returning credit)
// until it is killed. Exits 1 ("failed 0x<code>") when a step fails.
#include <cstdio>
#include <vector>

#include "common/channel/channel_ids.h"
#include "common/channel/service_message.h"
#include "common/runtime/qel_time.h"
#include "common/runtime/status_bits.h"
#include "tests/support/fake_client.h"

int main() {
  try {
    FakeClient client;
    if (!client.Connect()) {
      std::printf("connect failed\n");
      return 1;
    }
    client.StartKeepAlive();
    constexpr uint32_t kReady = QEL_STATUS_USB | QEL_STATUS_ORV | QEL_STATUS_POWER | QEL_STATUS_QEL;
    const uint64_t readyBy = GetTickCount64Ms() + 90000;
    while ((client.SystemStatus() & kReady) != kReady) {
      if (GetTickCount64Ms() > readyBy) {
        std::printf("device not ready\n");
        return 1;
      }
      SleepMs(20);
      client.Ping();
    }
    client.Request(QelMsg::OPEN, 0, 0);
    client.Request(QelMsg::CTL_WRITE, QelMsg::CTL_START_INPUT, 0);
    std::vector<uint8_t> buffer(1 << 16);
    bool told = false;
    for (;;) {
      const uint32_t got = client.ReadDataChannel(QEL_CHANNEL_TD, buffer.data(), static_cast<uint32_t>(buffer.size()),
                                                  4, true);
      if (got > 0 && !told) {
        std::printf("streaming\n");
        std::fflush(stdout);
        told = true;
      }
      if (got == 0) SleepMs(1);
    }
  } catch (QelErrorCode code) {
    std::printf("failed 0x%08X\n", code);
    return 1;
  }
}
