/*
 * Holds each request to the size of the field its payload goes into and keeps count of the payload
 * bytes still on the channel. The check works from code and parameters alone, without touching the
 * channel. Reads deduct from the count that Announce set, and Drain takes off the channel what
 * they left. A failed read sets the count to zero, so a Drain after it returns at once instead of
 * waiting again.
 */
#include "service/host/request_payload.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/runtime/log.h"
#include "service/client/service_dll_interface.h"
#include "service/host/call_trace.h"

uint64_t QelRequestReadLength(uint32_t code, uint32_t param1, uint32_t param2) {
  switch (code) {
    case QelMsg::QEL_INIT:
    case QelMsg::ARRAY_INIT:
      return param1;
    default:
      return QelRequestPayloadLength(code, param1, param2);
  }
}

void QelCheckRequestPayload(const TQelServiceMessage& request) {
  // The largest value stands for no limit. FFT_WINDOW takes 4 bytes per coefficient: 2049
  // coefficients make 8196 bytes, more than the field's 8192, and are refused with
  // QEL_ERR_WINDOW_COUNT.
  uint64_t field = std::numeric_limits<uint64_t>::max();
  switch (request.message) {
    case QelMsg::POWER: field = QEL_POWER_SERIAL_FIELD_BYTES; break;
    case QelMsg::UPDATE_FILENAME: field = QEL_MAX_FILENAME_BYTES; break;
    case QelMsg::FFT_WINDOW: field = uint64_t{QEL_FFT_WINDOW_MAX_COUNT} * sizeof(float); break;
    case QelMsg::QEL_INIT:
    case QelMsg::ARRAY_INIT: field = QEL_INIT_PAYLOAD_BYTES; break;
    case QelMsg::FLASH_WRITE: field = QEL_FLASH_SUBSECTOR_BYTES; break;
    default: break;  // UPDATE_CONFIG: a text of any length
  }
  const uint64_t read = QelRequestReadLength(request.message, request.param1, request.param2);
  const uint64_t announced = QelRequestPayloadLength(request.message, request.param1, request.param2);
  if (read > field || read > announced) {
    LogErrorMessage("Request payload longer than its field: code, param1, param2 = ", request.message, request.param1,
                    request.param2);
    QelThrow(request.message == QelMsg::FFT_WINDOW ? QEL_ERR_WINDOW_COUNT : QEL_ERR_PAYLOAD_TOO_LONG);
  }
}

std::string QelFieldText(const uint8_t* field, uint32_t fieldBytes) {
  const auto* text = reinterpret_cast<const char*>(field);
  return std::string(text, strnlen(text, fieldBytes));
}

void QelRequestPayload::Read(uint8_t* buffer, uint32_t n) {
  if (n > mRemaining) QelThrow(QEL_ERR_PAYLOAD_TOO_LONG);
  // An empty read needs no interface, so it returns ahead of the check for one.
  if (n == 0) return;
  if (mDll == nullptr) QelThrow(QEL_ERR_REQUEST_PAYLOAD_SHORT);
  mRemaining -= n;
  try {
    mDll->ReadMessageData(buffer, n);
  } catch (...) {
    // The channel had no more within its read timeout (or is gone): waiting
    // for the rest again would only wait again.
    mRemaining = 0;
    throw;
  }
}

void QelRequestPayload::ReadField(uint8_t* field, uint32_t fieldBytes, uint32_t n) {
  if (n > fieldBytes) QelThrow(QEL_ERR_PAYLOAD_TOO_LONG);
  // Zeroed first, so a payload shorter than the field is followed by zero bytes and nothing of the
  // field's earlier content stays.
  std::memset(field, 0, fieldBytes);
  Read(field, n);
}

std::string QelRequestPayload::ReadText(uint32_t fieldBytes, uint32_t n) {
  std::string field(fieldBytes, '\0');
  ReadField(reinterpret_cast<uint8_t*>(field.data()), fieldBytes, n);
  return QelFieldText(reinterpret_cast<const uint8_t*>(field.data()), fieldBytes);
}

void QelRequestPayload::Drain() {
  if (mRemaining == 0) return;
  const int depth = gTrace.Depth();
  uint8_t scratch[16384];
  try {
    while (mRemaining > 0 && mDll != nullptr) {
      const auto n = static_cast<uint32_t>(std::min<uint64_t>(mRemaining, sizeof scratch));
      mDll->ReadMessageData(scratch, n);
      // Deducted after the read, unlike in Read, so that the count logged on a failure still
      // includes the chunk that did not arrive. 40000 bytes go as 16384, 16384 and 7232.
      mRemaining -= n;
    }
  } catch (...) {
    LogDebugMessage("Request payload shorter than announced; bytes not received = ",
                    static_cast<uint32_t>(std::min<uint64_t>(mRemaining, UINT32_MAX)));
  }
  mRemaining = 0;
  // A short read leaves its entry on the trace; the payload is not the
  // operation that failed.
  gTrace.Truncate(depth);
}
