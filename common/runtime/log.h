// Leveled text log of the process. The service writes
// "C:\Program Files\Orvane\QelAccess\Logfiles\qelsvc.log", the client library
// "...\qelapi.log" (QelLogIdentity, linked in by each deliverable). Entries
// of level System and Error are also reported to the event log under the
// source name "QelService".
//
// A line is the local time "%m/%d/%y_%H:%M:%S", then - when the level is
// above Info - ": (" fine stamp ")", then ": " and the text. The file is
// opened, appended to and closed for every entry under one lock, and moved to
// its path + "_archive" when it has grown beyond 0xFFFFF bytes.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "common/runtime/qel_error_codes.h"

enum eQelLogLevel : int {
  QEL_LOG_SYSTEM = 0,
  QEL_LOG_ERROR = 100,
  QEL_LOG_INFO = 200,
  QEL_LOG_DEBUG = 300,
  QEL_LOG_STATUS = 400,
  QEL_LOG_COMM = 500,
  QEL_LOG_TRACE = 600,
};

// What differs between the deliverables' logs; each deliverable links one
// definition of gQelLogIdentity (common/identity/).
struct QelLogIdentity {
  const char* logPath;   // Windows text of the log file
  int eventFacility;     // syslog facility of its event-log entries
};
extern const QelLogIdentity gQelLogIdentity;

inline constexpr uint32_t QEL_LOG_ROTATE_SIZE = 0xFFFFF;
inline constexpr int QEL_LOG_PROPERTY_LEVEL = 100;
inline constexpr int QEL_LOG_PROPERTY_STAMP_FORMAT = 101;
inline constexpr QelErrorCode QEL_ERR_CODING_DEFAULT = 0x23201003;

// Level filter and event-log copy; then LogToFile.
void WriteLogEntry(std::string_view text, int level);
// Appends one line to the log file (rotation included). Never throws.
void LogToFile(std::string_view text);
// Reports one event-log entry (type 4 information, 1 error).
void WriteEventViewerEntry(std::string_view text, int type);

std::string GenerateLogTimestamp();
std::string GenerateLogTickTimestamp();
// The fine stamp of a clock value in a given format (1..5; others "xx.xx").
std::string FormatFineStamp(int format, uint64_t ns);

int ErrorGetLoggingLevel();
int ErrorGetLoggingTimestampFormat();
// Property 100 sets the level, 101 the fine-stamp format; any other writes an
// Error entry and throws QEL_ERR_CODING_DEFAULT. Values are not checked.
void ErrorSetLogProperties(int property, int value);

// True when an entry of this level would be written (lets callers skip
// building texts).
inline bool LogLevelEnabled(int level) { return level <= ErrorGetLoggingLevel(); }

// Test hook: restores the initial level, format and unblocked state.
void LogResetForTest();

// The text of a numbers entry: "%s %u (0x%08X)[, %u (0x%08X)]..." cut to
// 259 characters, for a caller that shows the line elsewhere too.
std::string LogNumbersText(std::string_view text, std::initializer_list<uint32_t> numbers);

namespace qel_log_detail {
// An entry of LogNumbersText's text.
void LogNumbers(int level, std::string_view text, std::initializer_list<uint32_t> numbers);
// "%s %s" (bounded=true cuts at 259 characters).
void LogTwoTexts(int level, std::string_view text, std::string_view text2, bool bounded);
}  // namespace qel_log_detail

template <typename... N>
concept QelLogNumberArgs = (sizeof...(N) >= 1 && sizeof...(N) <= 4) && (std::integral<N> && ...);

// The entry family: (text), (text, string), (text, 1 to 4 numbers) for each
// level name. Numbers are shown as unsigned 32-bit values.
#define QEL_LOG_FAMILY(Name, Level)                                                          \
  inline void Name(std::string_view text) {                                                  \
    if (LogLevelEnabled(Level)) WriteLogEntry(text, Level);                                  \
  }                                                                                          \
  inline void Name(std::string_view text, std::string_view s) {                              \
    if (LogLevelEnabled(Level)) qel_log_detail::LogTwoTexts(Level, text, s, false);          \
  }                                                                                          \
  template <typename... N>                                                                   \
    requires QelLogNumberArgs<N...>                                                          \
  inline void Name(std::string_view text, N... n) {                                          \
    if (LogLevelEnabled(Level))                                                              \
      qel_log_detail::LogNumbers(Level, text, {static_cast<uint32_t>(n)...});                \
  }

QEL_LOG_FAMILY(LogSystemMessage, QEL_LOG_SYSTEM)
QEL_LOG_FAMILY(LogErrorMessage, QEL_LOG_ERROR)
QEL_LOG_FAMILY(LogInfoMessage, QEL_LOG_INFO)
QEL_LOG_FAMILY(LogDebugMessage, QEL_LOG_DEBUG)
QEL_LOG_FAMILY(LogStatusMessage, QEL_LOG_STATUS)
QEL_LOG_FAMILY(LogCommMessage, QEL_LOG_COMM)
QEL_LOG_FAMILY(LogTraceMessage, QEL_LOG_TRACE)
#undef QEL_LOG_FAMILY

// LogMessage: the same shapes with the level last, and the bounded
// text-and-text shape.
inline void LogMessage(std::string_view text, int level) {
  if (LogLevelEnabled(level)) WriteLogEntry(text, level);
}
inline void LogMessage(std::string_view text, const std::string& s, int level) {
  if (LogLevelEnabled(level)) qel_log_detail::LogTwoTexts(level, text, s, false);
}
inline void LogMessage(std::string_view text, const char* text2, int level) {
  if (LogLevelEnabled(level)) qel_log_detail::LogTwoTexts(level, text, text2 ? text2 : "", true);
}
inline void LogMessage(std::string_view text, uint32_t a, int level) {
  if (LogLevelEnabled(level)) qel_log_detail::LogNumbers(level, text, {a});
}
inline void LogMessage(std::string_view text, uint32_t a, uint32_t b, int level) {
  if (LogLevelEnabled(level)) qel_log_detail::LogNumbers(level, text, {a, b});
}
inline void LogMessage(std::string_view text, uint32_t a, uint32_t b, uint32_t c, int level) {
  if (LogLevelEnabled(level)) qel_log_detail::LogNumbers(level, text, {a, b, c});
}
inline void LogMessage(std::string_view text, uint32_t a, uint32_t b, uint32_t c, uint32_t d, int level) {
  if (LogLevelEnabled(level)) qel_log_detail::LogNumbers(level, text, {a, b, c, d});
}

// Error entry "%s: %s (last QEL error = 0x%08X)" with the code's message;
// LogQelErrorText answers its text.
void LogErrorMessageQelError(std::string_view text, QelErrorCode code);
std::string LogQelErrorText(std::string_view text, QelErrorCode code);
// Error entry "Unknown system error: %s: (GetLastError returns 0x%08X)",
// at most 1023 characters.
void LogErrorMessageSystem(std::string_view text, uint32_t code);
