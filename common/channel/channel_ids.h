// Facts of each channel id: its tag in log entries, its TCP port, the
// classes it belongs to, and the channel table from which both processes
// build their eight channels (ring size, packet size, group, writing side).
//
// The eight channels use one block of 20 ports on the loopback interface:
// base + 0, 1, 2, 9, 10, 11, 18, 19 with the base 21072. The environment
// variable QEL_PORT_BASE, read each time a channel opens, moves the base (test
// pairs run side by side on their own blocks); service and client must agree
// on it, or nothing connects and the client's gated calls fail after 5 s with
// 0x23200407. A variable set to anything but a base (QelPortBaseProblem)
// was meant all the same: the service does not start and the client's gated
// calls fail at once, both saying so, rather than use the default ports.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/runtime/qel_error_codes.h"

// An id that names no channel.
inline constexpr QelErrorCode QEL_ERR_INVALID_CHANNEL_ID = 0x23202410;

enum eQelChannelId : uint32_t {
  QEL_CHANNEL_TD = 1,            // "#TD": TD frames, raw and test bytes
  QEL_CHANNEL_FD = 2,            // "#FD": FD frames
  QEL_CHANNEL_REG = 8,           // "#REG": register values, flash subsectors
  QEL_CHANNEL_IMAGE = 16,        // "#IMAGE": image length and image
  QEL_CHANNEL_MSG_REPLY = 32,    // "#MSG_REPLY": reply records and payloads
  QEL_CHANNEL_MSG_REQ = 256,     // "#MSG_REQ": request records and payloads
  QEL_CHANNEL_ST_REQ = 4096,     // "#ST_REQ": status requests
  QEL_CHANNEL_ST_REPLY = 4097,   // "#ST_REPLY": status replies
};

// The two sides of the link: each process builds its channels for its side.
inline constexpr uint32_t QEL_SIDE_SERVICE = 1;
inline constexpr uint32_t QEL_SIDE_DLL = 2;

// Roles of a channel end.
inline constexpr uint32_t QEL_SOCKET_ROLE_READER = 1;  // TCP client
inline constexpr uint32_t QEL_SOCKET_ROLE_WRITER = 2;  // TCP server

// Owners (groups) of a channel.
inline constexpr uint32_t QEL_CHANNEL_OWNER_STATUS = 0;
inline constexpr uint32_t QEL_CHANNEL_OWNER_SERVICE = 1;
inline constexpr uint32_t QEL_CHANNEL_OWNER_DLL = 2;

// Ring capacity of the data and image channels on both sides; the writer's
// credit on a data channel starts at this size.
inline constexpr uint32_t QEL_DATA_CHANNEL_BYTES = 0x1800000;

// One row of the channel table. The ring holds the same number of bytes on
// both sides; the writer is the TCP server and lives in `writerSide`.
struct QelChannelSpec {
  uint32_t id;
  const char* tag;
  int32_t portOffset;  // from the port base
  uint32_t writerSide;
  uint32_t owner;
  uint32_t ringBytes;
  uint32_t packetSize;  // smallest credit with which the writer still sends
  bool enabled;         // at creation
};

// The eight channels in creation order: the service's six writers
// (1, 2, 16, 8, 32, 4097), then the library's two (256, 4096).
std::span<const QelChannelSpec> QelChannelTable();
// The row of an id, nullptr for an id that names no channel.
const QelChannelSpec* QelChannelSpecOf(uint32_t id);
// Role of a channel on a side: writer where the table puts its writer,
// reader on the other side.
constexpr uint32_t QelChannelRole(const QelChannelSpec& row, uint32_t side) {
  return row.writerSide == side ? QEL_SOCKET_ROLE_WRITER : QEL_SOCKET_ROLE_READER;
}

inline constexpr int32_t QEL_DEFAULT_PORT_BASE = 21072;
// Highest base that keeps base + 19 a valid port.
inline constexpr int32_t QEL_MAX_PORT_BASE = 65516;
inline constexpr int32_t QEL_MIN_PORT_BASE = 1024;

// "#TD", "#FD", ...; "#<err-pipe-unknown>" for an unknown id.
const char* QelChannelTag(uint32_t id);

// Offset of the id's port from the base, -1 for an unknown id.
int32_t QelChannelPortOffset(uint32_t id);

// The port base in use: QEL_PORT_BASE when it is set to a number from 1024
// to 65516 (decimal digits only), otherwise 21072 (an unusable value is
// reported by an Error entry). Unset and empty are the same.
int32_t QelPortBase();

// Why QEL_PORT_BASE is no port base, naming the variable, its value and the
// range: "QEL_PORT_BASE is \"abc\", not a number from 1024 to 65516 (unset,
// the base is 21072)". Empty when it is unset, empty or a base.
std::string QelPortBaseProblem();

// The id's port at the current base, -1 for an unknown id.
int32_t QelChannelPort(uint32_t id);

// Data channels carry frames under the reader's credit (1, 2).
constexpr bool QelIsDataChannelId(uint32_t id) { return id == QEL_CHANNEL_TD || id == QEL_CHANNEL_FD; }

// Status channels carry the status exchange (4096, 4097).
constexpr bool QelIsStatusChannelId(uint32_t id) {
  return id == QEL_CHANNEL_ST_REQ || id == QEL_CHANNEL_ST_REPLY;
}

// On immediate-response channels a write waits until its bytes are sent and a
// read waits for its bytes (8, 16, 32, 256, 4096, 4097).
constexpr bool QelIsImmediateChannelId(uint32_t id) {
  return id == QEL_CHANNEL_REG || id == QEL_CHANNEL_IMAGE || id == QEL_CHANNEL_MSG_REPLY ||
         id == QEL_CHANNEL_MSG_REQ || QelIsStatusChannelId(id);
}

// Channels the client library writes to the service (256 requests, 4096
// status words). Each request and each status word is answered to whatever
// client is connected when it is served, so what a client left unread when
// its connection ended is discarded by the service's reader: served later,
// its answers would reach the next client as answers to that client's own
// words.
constexpr bool QelIsClientWordChannelId(uint32_t id) {
  return id == QEL_CHANNEL_MSG_REQ || id == QEL_CHANNEL_ST_REQ;
}

// Channels whose socket events are traced at level Comm (1, 32, 256, 4096, 4097).
constexpr bool QelIsTracedChannelId(uint32_t id) {
  return id == QEL_CHANNEL_TD || id == QEL_CHANNEL_MSG_REPLY || id == QEL_CHANNEL_MSG_REQ ||
         QelIsStatusChannelId(id);
}
