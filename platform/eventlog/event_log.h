// Event log on Linux: one entry becomes one syslog datagram on /dev/log,
//
//   "<PRI>Mmm dd hh:mm:ss QelService[pid]: text"
//
// with severity error or info from the entry type and the facility of the
// process (daemon for the service, user for the client library). No openlog:
// the client library lives inside other programs and must not take over
// their syslog identity. Control characters in the text become blanks, so a
// text cannot forge a second line. Without /dev/log nothing is reported.
#pragma once

#include <string>
#include <string_view>

inline constexpr int QEL_EVENT_ERROR = 1;        // entry type "error"
inline constexpr int QEL_EVENT_INFORMATION = 4;  // entry type "information"

inline constexpr int QEL_SYSLOG_FACILITY_USER = 1;
inline constexpr int QEL_SYSLOG_FACILITY_DAEMON = 3;

// Reports one entry under the source name `source`. Never throws.
void QelEventLogReport(std::string_view source, int type, std::string_view text, int facility);

// The datagram for an entry, as sent (exposed for tests).
std::string QelEventLogDatagram(std::string_view source, int type, std::string_view text, int facility);

// Test hooks: another socket path than /dev/log (empty restores it), and a
// function that receives every entry instead of the socket.
void QelEventLogSetSocketPath(const std::string& path);
using QelEventLogHook = void (*)(int type, const std::string& source, const std::string& text, void* ctx);
void QelEventLogSetHook(QelEventLogHook hook, void* ctx);
