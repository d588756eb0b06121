// The request stream of channel 256 as the service's worker takes it: a
// 36-byte record, then the payload its code and parameters announce, then
// the next record.
// Reader: service/host/request_payload.cpp common/channel/service_message.cpp
//
// For each record: it decodes and encodes back to its bytes; its reply
// copies code, sequence number and parameters; its name for the log is
// made; the payload check refuses it with the payload code or lets it
// through, and what it lets through reads no more than the request
// announced into a field that holds it (the field is an allocation of
// exactly its size); the announced payload is then discarded, so that the
// next record starts right behind it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "common/channel/service_message.h"
#include "service/host/request_payload.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// The field a handler reads the payload of a code into, in bytes (0: the
// code has none of fixed size).
uint32_t FieldBytes(uint32_t code) {
  switch (code) {
    case QelMsg::POWER: return QEL_POWER_SERIAL_FIELD_BYTES;
    case QelMsg::UPDATE_FILENAME: return QEL_FILENAME_FIELD_BYTES;
    case QelMsg::FFT_WINDOW: return QEL_FFT_WINDOW_MAX_COUNT * sizeof(float);
    case QelMsg::QEL_INIT:
    case QelMsg::ARRAY_INIT: return QEL_INIT_PAYLOAD_BYTES;
    case QelMsg::FLASH_WRITE: return QEL_FLASH_SUBSECTOR_BYTES;
    default: return 0;
  }
}

QelErrorCode Thrown(void (*call)(const TQelServiceMessage&), const TQelServiceMessage& request) {
  try {
    call(request);
    return 0;
  } catch (QelErrorCode code) {
    return code;
  } catch (...) {
    FUZZ_CHECK(false, "an exception other than an error code");
  }
  return 0;
}

// What a handler's read of `read` bytes into a zeroed field raises (0:
// nothing); the field is left with the caller.
QelErrorCode FieldRead(QelRequestPayload& stream, uint8_t* field, uint32_t fieldBytes, uint64_t read) {
  try {
    stream.ReadField(field, fieldBytes, static_cast<uint32_t>(read));
  } catch (QelErrorCode code) {
    return code;
  }
  return 0;
}

void OneRequest(const uint8_t* bytes, const uint8_t* payload, size_t payloadBytes) {
  const TQelServiceMessage request = QelDecodeMessage(bytes);
  uint8_t encoded[QEL_SERVICE_MESSAGE_BYTES];
  QelEncodeMessage(request, encoded);
  FUZZ_CHECK(std::memcmp(encoded, bytes, sizeof encoded) == 0, "record does not encode back");
  const TQelServiceMessage reply = QelReplyTo(request);
  FUZZ_CHECK(reply.message == request.message && reply.seq == request.seq && reply.param1 == request.param1 &&
                 reply.param2 == request.param2 && reply.replyKind == QelMsg::REPLY_RESULT && reply.errorCode == 0 &&
                 reply.result == 0,
             "reply of code %u", request.message);
  FUZZ_CHECK(!MessageString(request).empty(), "no name for code %u", request.message);
  (void)QelIsLongWaitRequest(request.message, request.param1);

  const uint64_t announced = QelRequestPayloadLength(request.message, request.param1, request.param2);
  QelRequestPayload stream;  // no channel: a read that passes its bounds fails as a short payload
  stream.Announce(announced);
  const QelErrorCode refusal = Thrown(QelCheckRequestPayload, request);
  // A window has its own refusal: more coefficients than the largest block.
  const QelErrorCode tooLong = request.message == QelMsg::FFT_WINDOW ? QEL_ERR_WINDOW_COUNT : QEL_ERR_PAYLOAD_TOO_LONG;
  FUZZ_CHECK(refusal == 0 || refusal == tooLong, "refusal 0x%08X", refusal);
  const uint64_t read = QelRequestReadLength(request.message, request.param1, request.param2);
  const uint32_t fieldBytes = FieldBytes(request.message);
  if (refusal == 0) {
    FUZZ_CHECK(read <= announced, "code %u reads %llu of %llu announced bytes", request.message,
               static_cast<unsigned long long>(read), static_cast<unsigned long long>(announced));
    if (fieldBytes != 0) {
      FUZZ_CHECK(read <= fieldBytes, "code %u reads %llu into %u bytes", request.message,
                 static_cast<unsigned long long>(read), fieldBytes);
      const auto field = std::make_unique<uint8_t[]>(fieldBytes);
      const QelErrorCode code = FieldRead(stream, field.get(), fieldBytes, read);
      FUZZ_CHECK(code == (read == 0 ? 0 : QEL_ERR_REQUEST_PAYLOAD_SHORT), "field read: 0x%08X", code);
      // The text of a field as the handler takes it, from the bytes that
      // arrived.
      std::memcpy(field.get(), payload, std::min<size_t>({payloadBytes, fieldBytes, read}));
      const std::string text = QelFieldText(field.get(), fieldBytes);
      FUZZ_CHECK(text.size() <= fieldBytes && text.find('\0') == std::string::npos, "field text");
    }
  } else if (fieldBytes != 0 && read <= UINT32_MAX) {
    // A read beyond what the field holds is refused before it writes.
    const auto field = std::make_unique<uint8_t[]>(fieldBytes);
    const QelErrorCode code = FieldRead(stream, field.get(), fieldBytes, read);
    FUZZ_CHECK(read <= fieldBytes || code == QEL_ERR_PAYLOAD_TOO_LONG, "field read of a refusal: 0x%08X", code);
  }
  stream.Drain();
  FUZZ_CHECK(stream.Remaining() == 0, "payload left after the drain");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  while (size - at >= QEL_SERVICE_MESSAGE_BYTES) {
    const uint8_t* record = data + at;
    at += QEL_SERVICE_MESSAGE_BYTES;
    const TQelServiceMessage request = QelDecodeMessage(record);
    const uint64_t announced = QelRequestPayloadLength(request.message, request.param1, request.param2);
    const size_t payloadBytes = static_cast<size_t>(std::min<uint64_t>(announced, size - at));
    OneRequest(record, data + at, payloadBytes);
    at += payloadBytes;
  }
  return 0;
}
