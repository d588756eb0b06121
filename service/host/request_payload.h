// The payload of the request being handled: the bytes that follow its record
// on channel 256. Their number follows from the request's code and
// parameters; every read deducts from it, and what no handler read is
// discarded before the next request is taken, on every path (reply, refusal,
// recovery), so that payload bytes are never read as request records.
//
// Fields: each payload goes into a field of fixed size. A request that
// announces more than its field holds is refused with a parameter code
// before anything is done; its bytes are discarded all the same.
#pragma once

#include <cstdint>
#include <string>

#include "common/channel/service_message.h"
#include "common/runtime/qel_error_codes.h"

class QelServiceDllInterface;

// A request whose payload is longer than its field.
inline constexpr QelErrorCode QEL_ERR_PAYLOAD_TOO_LONG = 0x232A0207;
// A custom FFT window longer than the largest block size ("Parameters must
// match the current blocksize").
inline constexpr QelErrorCode QEL_ERR_WINDOW_COUNT = 0x2321020A;

// Field sizes of the payload requests, in bytes.
inline constexpr uint32_t QEL_POWER_SERIAL_FIELD_BYTES = 256;  // POWER: array serial number
inline constexpr uint32_t QEL_FILENAME_FIELD_BYTES = 260;      // UPDATE_FILENAME: a name of up to 259 bytes
inline constexpr uint32_t QEL_INIT_FIELD_BYTES = 256;          // QEL_INIT, ARRAY_INIT: each of the four texts
inline constexpr uint32_t QEL_FFT_WINDOW_MAX_COUNT = 2048;     // FFT_WINDOW: one float per sample of the largest block

// Bytes a handler takes of a request's payload: param1 for UPDATE_CONFIG,
// QEL_INIT and ARRAY_INIT, param2 for UPDATE_FILENAME and POWER, 4 x param1
// for FFT_WINDOW, 4096 for FLASH_WRITE, 0 for every other code (64 bits, so
// 4 x param1 does not wrap).
uint64_t QelRequestReadLength(uint32_t code, uint32_t param1, uint32_t param2);

// Refuses with QEL_ERR_PAYLOAD_TOO_LONG a request whose handler would take
// more than its field holds or more than the request announces; an
// FFT_WINDOW of more coefficients than the largest block with
// QEL_ERR_WINDOW_COUNT.
void QelCheckRequestPayload(const TQelServiceMessage& request);

// The text of a field: its bytes up to the first zero byte, at most all.
std::string QelFieldText(const uint8_t* field, uint32_t fieldBytes);

class QelRequestPayload {
 public:
  QelRequestPayload() = default;
  QelRequestPayload(const QelRequestPayload&) = delete;
  QelRequestPayload& operator=(const QelRequestPayload&) = delete;

  // The interface whose request channel carries the payloads (nullptr: none).
  void Attach(QelServiceDllInterface* dll) { mDll = dll; }
  // A new request announces `bytes` of payload.
  void Announce(uint64_t bytes) { mRemaining = bytes; }
  uint64_t Remaining() const { return mRemaining; }

  // Reads exactly n bytes of the payload (0x23210403 when fewer come in
  // time). More than remain announced is refused with
  // QEL_ERR_PAYLOAD_TOO_LONG and reads nothing.
  void Read(uint8_t* buffer, uint32_t n);
  // Zeroes the field, then reads n bytes into it; n above fieldBytes is
  // refused as by Read.
  void ReadField(uint8_t* field, uint32_t fieldBytes, uint32_t n);
  // ReadField into a field of fieldBytes; the text up to its first zero byte.
  std::string ReadText(uint32_t fieldBytes, uint32_t n);
  // Discards what remains announced. Stops at the first read that comes up
  // short (the channel has waited its read timeout) or fails; never throws.
  // Leaves the calling thread's call trace as it found it.
  void Drain();

 private:
  QelServiceDllInterface* mDll = nullptr;
  uint64_t mRemaining = 0;
};
