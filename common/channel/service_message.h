// The request and reply record of the service link, the message codes and
// their names for log lines, and what follows from a code: the payload
// length of a request and whether the client waits long for its reply.
//
// Requests travel on channel 256 and are answered on channel 32. A record is
// nine little-endian 32-bit words sent as one 36-byte block; the reply copies
// the code, the sequence number and both parameters of its request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/runtime/qel_error_codes.h"

// Message codes. The names are those of the log lines; a scoped namespace
// keeps OPEN, CLOSE, RESET and START apart from other names of a program.
namespace QelMsg {
// Status words on channel 4096 (never in a record).
inline constexpr uint32_t NO_MSG = 256;  // nothing pending; never sent
inline constexpr uint32_t PING = 257;
inline constexpr uint32_t START = 258;
inline constexpr uint32_t STOP = 259;
// Requests.
inline constexpr uint32_t OPEN = 262;
inline constexpr uint32_t RUN = 263;   // name only: never sent
inline constexpr uint32_t HALT = 264;  // name only: never sent
inline constexpr uint32_t FLUSH = 265;
inline constexpr uint32_t SET_DEVICE = 266;
inline constexpr uint32_t CTL_WRITE = 268;
inline constexpr uint32_t START_LOGGING = 269;
inline constexpr uint32_t STOP_LOGGING = 270;
inline constexpr uint32_t UPDATE_CONFIG = 272;
inline constexpr uint32_t REQUEST_CONFIG = 273;
inline constexpr uint32_t UPDATE_FILENAME = 274;
inline constexpr uint32_t FFT_WINDOW = 275;
inline constexpr uint32_t CLOSE = 276;
inline constexpr uint32_t FLASH_READ = 277;
inline constexpr uint32_t FLASH_ERASE = 278;
inline constexpr uint32_t FLASH_WRITE = 279;
inline constexpr uint32_t QEL_INIT = 280;
inline constexpr uint32_t REG_WRITE = 281;
inline constexpr uint32_t POWER = 282;
inline constexpr uint32_t RESTORE_FACTORY_CAL = 283;
inline constexpr uint32_t ARRAY_INIT = 284;
inline constexpr uint32_t FLUSH_OUTPUT = 285;
inline constexpr uint32_t RESET = 287;
// Power events of the service's own mailbox; never on a channel.
inline constexpr uint32_t APMRESUME = 384;
inline constexpr uint32_t APMSUSPEND = 385;
inline constexpr uint32_t FTDI_SN = 513;
inline constexpr uint32_t HW_REV = 514;
inline constexpr uint32_t REG_READ = 517;
inline constexpr uint32_t REQUEST_RAW = 518;
inline constexpr uint32_t FBUF_AVAIL = 520;
inline constexpr uint32_t REQUEST_FBUF = 521;
inline constexpr uint32_t REQUEST_VER = 522;
inline constexpr uint32_t REQUEST_IMAGE = 523;
inline constexpr uint32_t RESCAN = 524;
inline constexpr uint32_t USAGE = 770;
inline constexpr uint32_t TEST = 2048;

// Control commands of CTL_WRITE (param1).
inline constexpr uint32_t CTL_IO_RESET = 1;
inline constexpr uint32_t CTL_START_INPUT = 8;
inline constexpr uint32_t CTL_STOP_INPUT = 9;

// Reply kinds.
inline constexpr uint32_t REPLY_RESULT = 1;  // the record only
inline constexpr uint32_t REPLY_STRING = 2;  // then `result` bytes of text, terminating zero included
inline constexpr uint32_t REPLY_BINARY = 3;  // then `result` bytes; no request uses it
}  // namespace QelMsg

// Fixed payload and reply sizes.
inline constexpr uint32_t QEL_FLASH_SUBSECTOR_BYTES = 4096;  // FLASH_WRITE payload, FLASH_READ data on channel 8
inline constexpr uint32_t QEL_INIT_PAYLOAD_BYTES = 1024;     // QEL_INIT and ARRAY_INIT: four 256-byte fields
inline constexpr uint32_t QEL_REG_READ_REPLY_BYTES = 8;      // REG_READ on channel 8: u32 value, u32 valid flag
inline constexpr uint32_t QEL_TEST_PATTERN_BYTES = 0x50000;  // TEST: bytes of 0x7B on channel 1
inline constexpr uint8_t QEL_TEST_PATTERN_BYTE = 0x7B;
inline constexpr uint32_t QEL_MAX_FILENAME_BYTES = 259;      // UPDATE_FILENAME param2 at most
inline constexpr uint32_t QEL_REPLY_PIECE_BYTES = 32768;     // reply payloads move in pieces of at most this

// Reply waits of the client, in milliseconds.
inline constexpr uint32_t QEL_REPLY_WAIT_MS = 1000;
inline constexpr uint32_t QEL_REPLY_LONG_WAIT_MS = 15000;

struct TQelServiceMessage {
  uint32_t message;       // code
  uint32_t seq;           // the client's counter, incremented before each request
  uint32_t replyKind;     // 1 in a request; REPLY_* in a reply
  uint32_t errorCode;     // 0, or the code the service raised for the request
  uint32_t param1;
  uint32_t param2;
  uint32_t result;        // result value, or the byte length of the payload that follows
  uint32_t deviceStatus;  // reply: device status word 0 (16-bit value)
  uint32_t systemStatus;  // reply: the service's system status word
};
static_assert(sizeof(TQelServiceMessage) == 36, "the record is nine 32-bit words");

inline constexpr uint32_t QEL_SERVICE_MESSAGE_BYTES = sizeof(TQelServiceMessage);

// The record as the 36 bytes that travel (little-endian words) and back.
void QelEncodeMessage(const TQelServiceMessage& msg, uint8_t out[QEL_SERVICE_MESSAGE_BYTES]);
TQelServiceMessage QelDecodeMessage(const uint8_t in[QEL_SERVICE_MESSAGE_BYTES]);

// A request record: code, seq, reply kind 1, the parameters, all else 0.
TQelServiceMessage QelRequestMessage(uint32_t code, uint32_t seq, uint32_t param1, uint32_t param2);
// A reply as prepared on receipt of a request: code, seq and both parameters
// copied, reply kind 1, all else 0.
TQelServiceMessage QelReplyTo(const TQelServiceMessage& request);

// The name of a record's code for log lines. CTL_WRITE, REG_WRITE and
// REG_READ are named by their param1; a code without a name gives
// "UNKNOWN MSG". The text has no fixed length: a prefix and the longest
// register name never overrun anything.
std::string MessageString(const TQelServiceMessage& msg);
// "REG_READ " (kind 1), "REG_WRITE " (kind 2) or "?? " (any other), then the
// register's log name ("REG_UNKNOWN" for a register without one).
std::string RegisterString(uint32_t kind, uint32_t reg);

// Bytes of payload that follow a request on channel 256: param1 for
// UPDATE_CONFIG, param2 for UPDATE_FILENAME and POWER, 4 x param1 for
// FFT_WINDOW, 4096 for FLASH_WRITE, 1024 for QEL_INIT and ARRAY_INIT, 0 for
// every other code. Computed in 64 bits: 4 x param1 does not wrap, so an
// announced 0x40000001 floats is 0x100000004 bytes, not 4.
uint64_t QelRequestPayloadLength(uint32_t code, uint32_t param1, uint32_t param2);

// Requests whose reply the client waits for up to 15000 ms instead of
// 1000 ms: flushes, reset, rescan, flash operations, device and array
// initialisation, factory calibration, images, power-on, and writes of the
// camera registers 160, 161, 164, 168 and 210 to 216.
bool QelIsLongWaitRequest(uint32_t code, uint32_t param1);
// Register writes that wait long (camera registers).
bool QelRegisterWriteWaitsLong(uint32_t reg);

// Codes of the request exchange (raising-site nibble included).
inline constexpr QelErrorCode QEL_ERR_REQUEST_NOT_WRITTEN = 0x23210405;    // client: record not written whole
inline constexpr QelErrorCode QEL_ERR_PAYLOAD_NOT_WRITTEN = 0x23220405;    // client: payload not written whole
inline constexpr QelErrorCode QEL_ERR_REPLY_SIZE = 0x23220404;             // client: reply record not 36 bytes
inline constexpr QelErrorCode QEL_ERR_REPLY_SEQUENCE = 0x23210404;         // client: reply to another request
inline constexpr QelErrorCode QEL_ERR_REQUEST_SHORT = 0x23220403;          // service: record shorter than 36
inline constexpr QelErrorCode QEL_ERR_REQUEST_PAYLOAD_SHORT = 0x23210403;  // service: payload shorter than announced
inline constexpr QelErrorCode QEL_ERR_REPLY_NOT_WRITTEN = 0x23220406;      // service: reply record not written whole
