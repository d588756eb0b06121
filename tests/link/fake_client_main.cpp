// qel_fake_client: the fake client as a program, for tests that run the two
// ends of the link in two processes. The port base comes from
// QEL_PORT_BASE as in any process of the system.
//
//   qel_fake_client exchange   connects and runs one exchange of every kind,
//                              printing what it observed, then sends STOP
//   qel_fake_client connect    tries to connect; prints "connected" or
//                              "connect-failed 0x<code>"
//
// Exits 0 when the run got through, 1 when a call failed ("failed 0x<code>").
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/channel/channel_ids.h"
#include "common/runtime/qel_time.h"
#include "common/config/register_map.h"
#include "common/channel/service_message.h"
#include "common/runtime/status_bits.h"
#include "tests/support/fake_client.h"
#include "tests/support/fake_payload_hash.h"

namespace {

__attribute__((format(printf, 1, 2))) void Say(const char* format, ...) {
  va_list values;
  va_start(values, format);
  std::vprintf(format, values);
  va_end(values);
  std::printf("\n");
  std::fflush(stdout);
}

uint32_t ErrorOf(FakeClient& client, uint32_t code, uint32_t p1, uint32_t p2, const std::vector<uint8_t>& payload) {
  try {
    client.Request(code, p1, p2, payload);
  } catch (QelErrorCode error) {
    return error;
  }
  return 0;
}

// Consumes everything that arrives on channel 1 (without returning credit)
// until at least `expected` came and then nothing for 500 ms; the total.
uint64_t DrainTd(FakeClient& client, uint64_t total, uint64_t expected) {
  std::vector<uint8_t> buffer(1 << 20);
  const uint64_t limit = GetTickCount64Ms() + 120000;  // 24 MiB under a sanitizer on a loaded machine
  uint64_t stillSince = GetTickCount64Ms();
  while (GetTickCount64Ms() < limit) {
    const uint32_t got = client.Channels().Read(QEL_CHANNEL_TD, buffer.data(), static_cast<uint32_t>(buffer.size()));
    if (got > 0) {
      total += got;
      stillSince = GetTickCount64Ms();
    } else if (total >= expected && GetTickCount64Ms() - stillSince >= 500) {
      break;
    } else {
      SleepMs(2);
    }
  }
  return total;
}

int Exchange() {
  FakeClient client;
  Say("connected=%d", client.Connect() ? 1 : 0);

  const std::vector<uint8_t> status = client.Ping();
  Say("ping bytes=%zu conn=%d", status.size(), (client.SystemStatus() & QEL_STATUS_SVC_CONN) ? 1 : 0);

  // A second START from the connected client changes nothing.
  client.SendStatusWord(QelMsg::START);
  client.Ping();
  Say("restart conn=%d", (client.SystemStatus() & QEL_STATUS_SVC_CONN) ? 1 : 0);

  // Refused while the power is off; its 4096 payload bytes must still leave
  // the channel, or the next request would be read from inside them.
  std::vector<uint8_t> subsector(QEL_FLASH_SUBSECTOR_BYTES, 0xA5);
  const uint32_t refused = ErrorOf(client, QelMsg::FLASH_WRITE, 0x10000, 1, subsector);
  Say("flash_write error=0x%08X seq=%u", refused, client.Seq());

  std::vector<uint8_t> xml(3000);
  for (size_t i = 0; i < xml.size(); ++i) xml[i] = static_cast<uint8_t>(i * 31 + 7);
  const TQelServiceMessage echo =
      client.Request(QelMsg::UPDATE_CONFIG, static_cast<uint32_t>(xml.size()), 0, xml);
  Say("update_config seq=%u result=0x%08X expected=0x%08X", echo.seq, echo.result,
      FakePayloadHash(xml.data(), xml.size()));

  const TQelServiceMessage config = client.Request(QelMsg::REQUEST_CONFIG, 0, 0);
  const std::vector<uint8_t> text = client.ReadReplyData(QEL_CHANNEL_MSG_REPLY, config.result);
  Say("request_config kind=%u result=%u text=%zu", config.replyKind, config.result, std::strlen(
      reinterpret_cast<const char*>(text.data())));

  client.Request(QelMsg::REG_WRITE, QEL_REG_BLOCKSIZE, 512);
  client.Request(QelMsg::REG_READ, QEL_REG_BLOCKSIZE, 0);
  const std::vector<uint8_t> reg = client.ReadReplyData(QEL_CHANNEL_REG, QEL_REG_READ_REPLY_BYTES);
  uint32_t value[2];
  std::memcpy(value, reg.data(), sizeof value);
  Say("reg_read value=%u valid=%u", value[0], value[1]);

  Say("unknown error=0x%08X", ErrorOf(client, 0x999, 0, 0, {}));

  // Credit: the service sends no more than the channel's buffer until
  // credit comes back, then what came back. It stops once less credit than
  // a packet (1024 bytes) is left, so each total may fall short of the
  // credit by less than a packet: the shortfalls are printed.
  const uint32_t packet = QelChannelSpecOf(QEL_CHANNEL_TD)->packetSize;
  client.Request(QelMsg::CTL_WRITE, QelMsg::CTL_START_INPUT, 0);
  client.StartKeepAlive();
  const uint64_t held = DrainTd(client, 0, QEL_DATA_CHANNEL_BYTES - packet + 1);
  client.Request(QelMsg::USAGE, QEL_CHANNEL_TD, 0x700000);
  const uint64_t after = DrainTd(client, held, QEL_DATA_CHANNEL_BYTES + 0x700000 - packet + 1);
  client.Request(QelMsg::CTL_WRITE, QelMsg::CTL_STOP_INPUT, 0);
  Say("usage short_before=%" PRId64 " short_after=%" PRId64, int64_t{QEL_DATA_CHANNEL_BYTES} - int64_t(held),
      int64_t{QEL_DATA_CHANNEL_BYTES + 0x700000} - int64_t(after));
  client.StopKeepAlive();

  client.Disconnect();
  Say("stopped");
  return 0;
}

int ConnectOnly() {
  FakeClient client;
  try {
    client.Connect();
  } catch (QelErrorCode code) {
    Say("connect-failed 0x%08X", code);
    return 0;
  }
  Say("connected");
  client.Disconnect();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "exchange") return Exchange();
    if (mode == "connect") return ConnectOnly();
  } catch (QelErrorCode code) {
    Say("failed 0x%08X", code);
    return 1;
  }
  std::fprintf(stderr, "usage: qel_fake_client exchange|connect\n");
  return 2;
}
