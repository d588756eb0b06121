/*
 * Turns the service record into its 36 wire bytes and back, builds request and reply records, and
 * derives a log name, a payload length and a wait class from a message code. A record built by
 * QelRequestMessage or QelReplyTo goes through QelEncodeMessage to the wire and comes back through
 * QelDecodeMessage. The classifying functions look only at the code and parameters, so both ends
 * of the link reach the same answer without negotiating it. Nothing here keeps state between
 * calls.
 */
#include "common/channel/service_message.h"

#include <bit>
#include <cstring>

#include "common/config/register_map.h"

// The codec copies memory without swapping bytes. OPEN, 262 or 0x106, must travel as 06 01 00 00;
// a big-endian host would send 00 00 01 06.
static_assert(std::endian::native == std::endian::little, "records travel as the host's little-endian words");

namespace {

struct MessageName {
  uint32_t code;
  const char* name;
};

// Codes named by their own code. CTL_WRITE, REG_WRITE and REG_READ are named
// by their param1; RESTORE_FACTORY_CAL and FLUSH_OUTPUT have no name.
constexpr MessageName kNames[] = {
    {QelMsg::PING, "PING"},
    {QelMsg::START, "START"},
    {QelMsg::STOP, "STOP"},
    {QelMsg::OPEN, "OPEN"},
    {QelMsg::RUN, "RUN"},
    {QelMsg::HALT, "HALT"},
    {QelMsg::FLUSH, "FLUSH"},
    {QelMsg::SET_DEVICE, "SET_DEVICE"},
    {QelMsg::START_LOGGING, "START_LOGGING"},
    {QelMsg::STOP_LOGGING, "STOP_LOGGING"},
    {QelMsg::UPDATE_CONFIG, "UPDATE_CONFIG"},
    {QelMsg::REQUEST_CONFIG, "REQUEST_CONFIG"},
    {QelMsg::UPDATE_FILENAME, "UPDATE_FILENAME"},
    {QelMsg::FFT_WINDOW, "FFT_WINDOW"},
    {QelMsg::CLOSE, "CLOSE"},
    {QelMsg::FLASH_READ, "FLASH_READ"},
    {QelMsg::FLASH_ERASE, "FLASH_ERASE"},
    {QelMsg::FLASH_WRITE, "FLASH_WRITE"},
    {QelMsg::QEL_INIT, "QEL_INIT"},
    {QelMsg::POWER, "POWER"},
    {QelMsg::ARRAY_INIT, "ARRAY_INIT"},
    {QelMsg::RESET, "RESET"},
    {QelMsg::APMRESUME, "APMRESUME"},
    {QelMsg::APMSUSPEND, "APMSUSPEND"},
    {QelMsg::FTDI_SN, "FTDI_SN"},
    {QelMsg::HW_REV, "HW_REV"},
    {QelMsg::REQUEST_RAW, "REQUEST_RAW"},
    {QelMsg::FBUF_AVAIL, "FBUF_AVAIL"},
    {QelMsg::REQUEST_FBUF, "REQUEST_FBUF"},
    {QelMsg::REQUEST_VER, "REQUEST_VER"},
    {QelMsg::REQUEST_IMAGE, "REQUEST_IMAGE"},
    {QelMsg::RESCAN, "RESCAN"},
    {QelMsg::USAGE, "USAGE"},
    {QelMsg::TEST, "TEST"},
};

// RegisterString is public and takes these values as plain numbers, so changing them changes what
// outside callers get.
constexpr uint32_t kRegisterReadKind = 1;
constexpr uint32_t kRegisterWriteKind = 2;

}  // namespace

void QelEncodeMessage(const TQelServiceMessage& msg, uint8_t out[QEL_SERVICE_MESSAGE_BYTES]) {
  // The array parameter is really a pointer, so its size is not enforced: the caller must provide
  // all 36 bytes.
  std::memcpy(out, &msg, QEL_SERVICE_MESSAGE_BYTES);
}

TQelServiceMessage QelDecodeMessage(const uint8_t in[QEL_SERVICE_MESSAGE_BYTES]) {
  TQelServiceMessage msg;
  // Copied rather than read through a cast pointer, because a byte buffer need not be aligned for
  // 32-bit words. Field values are not checked.
  std::memcpy(&msg, in, QEL_SERVICE_MESSAGE_BYTES);
  return msg;
}

TQelServiceMessage QelRequestMessage(uint32_t code, uint32_t seq, uint32_t param1, uint32_t param2) {
  // Initialised by position: all fields share one type, so reordering the struct would misplace
  // values without a compile error.
  return TQelServiceMessage{code, seq, QelMsg::REPLY_RESULT, 0, param1, param2, 0, 0, 0};
}

TQelServiceMessage QelReplyTo(const TQelServiceMessage& request) {
  // errorCode starts at 0, so the reply reads as a success until a failure is stored in it.
  return TQelServiceMessage{request.message, request.seq, QelMsg::REPLY_RESULT, 0, request.param1, request.param2,
                            0, 0, 0};
}

std::string RegisterString(uint32_t kind, uint32_t reg) {
  const char* prefix = kind == kRegisterReadKind ? "REG_READ " : kind == kRegisterWriteKind ? "REG_WRITE " : "?? ";
  return std::string(prefix) + QelRegisterName(reg);
}

std::string MessageString(const TQelServiceMessage& msg) {
  // These three codes return before the table is searched, so a kNames row for them would have no
  // effect.
  switch (msg.message) {
    case QelMsg::CTL_WRITE:
      switch (msg.param1) {
        case QelMsg::CTL_START_INPUT: return "START_INPUT";
        case QelMsg::CTL_STOP_INPUT: return "STOP_INPUT";
        case QelMsg::CTL_IO_RESET: return "IO_RESET";
        default: return "CTL_WRITE_UNKNOWN";
      }
    case QelMsg::REG_WRITE: return RegisterString(kRegisterWriteKind, msg.param1);
    case QelMsg::REG_READ: return RegisterString(kRegisterReadKind, msg.param1);
    default: break;
  }
  for (const auto& entry : kNames) {
    if (entry.code == msg.message) return entry.name;
  }
  // RESTORE_FACTORY_CAL (283), for example, matches no row and ends here.
  return "UNKNOWN MSG";
}

uint64_t QelRequestPayloadLength(uint32_t code, uint32_t param1, uint32_t param2) {
  switch (code) {
    case QelMsg::UPDATE_CONFIG: return param1;
    case QelMsg::UPDATE_FILENAME:
    case QelMsg::POWER: return param2;
    // One operand is widened before multiplying; converting the finished product would be too
    // late.
    case QelMsg::FFT_WINDOW: return uint64_t{4} * param1;
    case QelMsg::FLASH_WRITE: return QEL_FLASH_SUBSECTOR_BYTES;
    // The record is 1024 bytes and the client announces that in param1.
    // The announced length is what follows on the channel, so the service
    // takes param1 bytes to stay in step with the stream and refuses a
    // request whose param1 is not QEL_INIT_PAYLOAD_BYTES.
    case QelMsg::QEL_INIT:
    case QelMsg::ARRAY_INIT: return param1;
    default: return 0;
  }
}

bool QelRegisterWriteWaitsLong(uint32_t reg) {
  // The range test takes in every register number between brightness and gain, including one added
  // there later.
  return reg == QEL_REG_CAMERA_EN || reg == QEL_REG_CAMERA_ID || reg == QEL_REG_RES_CODE || reg == QEL_REG_IMAGE_FORMAT ||
         (reg >= QEL_REG_BRIGHTNESS && reg <= QEL_REG_GAIN);
}

bool QelIsLongWaitRequest(uint32_t code, uint32_t param1) {
  switch (code) {
    case QelMsg::FLUSH:
    case QelMsg::FLUSH_OUTPUT:
    case QelMsg::RESET:
    case QelMsg::RESCAN:
    case QelMsg::FLASH_READ:
    case QelMsg::FLASH_ERASE:
    case QelMsg::FLASH_WRITE:
    case QelMsg::QEL_INIT:
    case QelMsg::ARRAY_INIT:
    case QelMsg::RESTORE_FACTORY_CAL:
    case QelMsg::REQUEST_IMAGE: return true;
    // Other param1 values keep the ordinary wait.
    case QelMsg::POWER: return param1 == 1;
    case QelMsg::REG_WRITE: return QelRegisterWriteWaitsLong(param1);
    default: return false;
  }
}
