// Bounds of request payloads: what a request may announce for its field, and
// that a handler never reads beyond what its request announced.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/channel/service_message.h"
#include "service/host/request_payload.h"
#include "tests/support/thrown_code.h"

namespace {

TEST(RequestPayloadTest, AnnouncementsBeyondTheirFieldAreRefused) {
  struct Case {
    uint32_t code, param1, param2;
    QelErrorCode error;
  } cases[] = {
      {QelMsg::POWER, 1, 256, 0},
      {QelMsg::POWER, 1, 257, QEL_ERR_PAYLOAD_TOO_LONG},
      {QelMsg::UPDATE_FILENAME, 1, QEL_MAX_FILENAME_BYTES, 0},
      {QelMsg::UPDATE_FILENAME, 1, QEL_MAX_FILENAME_BYTES + 1, QEL_ERR_PAYLOAD_TOO_LONG},
      {QelMsg::FFT_WINDOW, 2048, 0, 0},
      // A window longer than the largest block.
      {QelMsg::FFT_WINDOW, 2049, 0, QEL_ERR_WINDOW_COUNT},
      // 4 x 0x40000001 is 4 in 32 bits: it must not pass as a short window.
      {QelMsg::FFT_WINDOW, 0x40000001, 0, QEL_ERR_WINDOW_COUNT},
      // The four 1024-byte texts: the record announces 1024 bytes whatever
      // param1 says, so param1 may ask for less but never for more.
      {QelMsg::QEL_INIT, 1024, 0, 0},
      {QelMsg::QEL_INIT, 100, 0, 0},
      {QelMsg::QEL_INIT, 1025, 0, QEL_ERR_PAYLOAD_TOO_LONG},
      {QelMsg::ARRAY_INIT, 0xFFFFFFFF, 0, QEL_ERR_PAYLOAD_TOO_LONG},
      {QelMsg::FLASH_WRITE, 0xFFFFFFFF, 0xFFFFFFFF, 0},
      // A configuration text has no fixed field.
      {QelMsg::UPDATE_CONFIG, 0xFFFFFFFF, 0, 0},
      {QelMsg::REQUEST_VER, 0xFFFFFFFF, 0xFFFFFFFF, 0},
  };
  for (const auto& c : cases) {
    const TQelServiceMessage request = QelRequestMessage(c.code, 1, c.param1, c.param2);
    EXPECT_EQ(ThrownCode([&] { QelCheckRequestPayload(request); }), c.error) << c.code << "/" << c.param1 << "/"
                                                                               << c.param2;
  }
}

TEST(RequestPayloadTest, AHandlerReadsNoMoreThanTheRequestAnnounced) {
  QelRequestPayload payload;  // no channel: a read that got that far would fail otherwise
  payload.Announce(10);
  std::vector<uint8_t> buffer(64, 0xAA);
  EXPECT_EQ(ThrownCode([&] { payload.Read(buffer.data(), 11); }), QEL_ERR_PAYLOAD_TOO_LONG);
  EXPECT_EQ(ThrownCode([&] { payload.ReadField(buffer.data(), 8, 9); }), QEL_ERR_PAYLOAD_TOO_LONG);
  EXPECT_EQ(payload.Remaining(), 10u);
  EXPECT_EQ(buffer[0], 0xAA);  // nothing read, nothing cleared
  EXPECT_EQ(ThrownCode([&] { payload.Read(buffer.data(), 0); }), 0u);
  // Without a channel there is nothing to wait for: the rest is given up.
  payload.Drain();
  EXPECT_EQ(payload.Remaining(), 0u);
}

TEST(RequestPayloadTest, AFieldsTextEndsAtItsFirstZeroOrAtItsEnd) {
  const uint8_t zero[] = {'S', 'N', '1', 0, 'X', 'Y'};
  EXPECT_EQ(QelFieldText(zero, sizeof zero), "SN1");
  const uint8_t full[] = {'A', 'B', 'C', 'D'};
  EXPECT_EQ(QelFieldText(full, sizeof full), "ABCD");
}

}  // namespace
