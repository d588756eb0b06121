/*
 * Turns leveled texts into lines of one log file and copies System and Error entries to the event
 * log. The helpers that format numbers, text pairs and error codes build one text and pass it to
 * WriteLogEntry, which filters by level, reports to the event log and ends in LogToFile. LogToFile
 * opens, rotates if needed, appends and closes under one mutex, which also guards the blocked
 * flag. Level and stamp format are atomics read outside that mutex.
 */
#include "common/runtime/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "common/runtime/error_messages.h"
#include "common/runtime/qel_time.h"
#include "platform/eventlog/event_log.h"
#include "platform/log/platform_log.h"
#include "platform/paths/qel_paths.h"

namespace {

constexpr int kInitialLevel = QEL_LOG_INFO;
constexpr int kInitialStampFormat = 3;
constexpr size_t kEntryBuffer = 260;  // numeric and two-text entries: 259 characters

// Relaxed order is enough for these two: each value stands alone and no other data is published
// through it.
std::atomic<int> giLoggingLevel{kInitialLevel};
std::atomic<int> giLoggingTimestampFmt{kInitialStampFormat};

struct LogFileState {
  std::mutex gLogMutex;
  bool gbLoggingBlocked = false;  // guarded by gLogMutex
};

// Never destroyed: threads and static destructors may log while the process
// exits.
LogFileState& State() {
  static auto* s = new LogFileState;
  return *s;
}

// The log file is the process owner's: others may read it with the group,
// none may write to it (an older, wider file is narrowed on its next use).
constexpr int kLogFileMode = 0640;

// O_APPEND puts each write at the current end of the file, whatever the stream position is.
FILE* OpenAppend(const std::string& mapped) {
  return QelFdOpen(QelOpenNoFollow(mapped, O_RDWR | O_APPEND | O_CREAT, kLogFileMode), "a+");
}

// Tests by opening, so an archive that exists but cannot be opened for reading counts as absent,
// and LogToFile goes straight to the rename.
bool ExistsForReading(const std::string& mapped) {
  const int fd = QelOpenNoFollow(mapped, O_RDONLY);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::string StampPrefix() { return GenerateLogTimestamp() + ": "; }

// The platform stand-ins log through this log: their lines are finished
// texts at the log's own levels.
static_assert(static_cast<int>(QelPlatformLogLevel::System) == QEL_LOG_SYSTEM &&
              static_cast<int>(QelPlatformLogLevel::Error) == QEL_LOG_ERROR &&
              static_cast<int>(QelPlatformLogLevel::Info) == QEL_LOG_INFO &&
              static_cast<int>(QelPlatformLogLevel::Debug) == QEL_LOG_DEBUG &&
              static_cast<int>(QelPlatformLogLevel::Status) == QEL_LOG_STATUS &&
              static_cast<int>(QelPlatformLogLevel::Comm) == QEL_LOG_COMM &&
              static_cast<int>(QelPlatformLogLevel::Trace) == QEL_LOG_TRACE);

// The plain cast relies on the assertion above. Platform lines pass the same level filter as the
// others.
void PlatformLogSink(QelPlatformLogLevel level, std::string_view text) {
  WriteLogEntry(text, static_cast<int>(level));
}

// Installed while the program starts: every program that logs links this
// file, and no stand-in logs before main.
[[maybe_unused]] const bool gPlatformLogInstalled = (QelPlatformSetLogSink(PlatformLogSink), true);

}  // namespace

// Each field is cut to three digits, so the seconds wrap after 999. For ns = 12345678901234 the
// fields are 345, 678, 901 and 234: format 2 gives "345.678", format 3 "345.678:901", and format 5
// the whole number.
std::string FormatFineStamp(int format, uint64_t ns) {
  const unsigned s = static_cast<unsigned>((ns / 1000000000u) % 1000u);
  const unsigned ms = static_cast<unsigned>((ns / 1000000u) % 1000u);
  const unsigned us = static_cast<unsigned>((ns / 1000u) % 1000u);
  const unsigned n = static_cast<unsigned>(ns % 1000u);
  char buf[32];
  switch (format) {
    case 1: std::snprintf(buf, sizeof buf, "%03u", s); break;
    case 2: std::snprintf(buf, sizeof buf, "%03u.%03u", s, ms); break;
    case 3: std::snprintf(buf, sizeof buf, "%03u.%03u:%03u", s, ms, us); break;
    case 4: std::snprintf(buf, sizeof buf, "%03u.%03u.%03u.%03u", s, ms, us, n); break;
    case 5: std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(ns)); break;
    default: return "xx.xx";
  }
  return buf;
}

std::string GenerateLogTickTimestamp() {
  return FormatFineStamp(giLoggingTimestampFmt.load(std::memory_order_relaxed), GetTickCount64Ns());
}

std::string GenerateLogTimestamp() {
  std::time_t now = std::time(nullptr);
  std::tm tmv{};
  localtime_r(&now, &tmv);
  char buf[32];
  std::strftime(buf, sizeof buf, "%m/%d/%y_%H:%M:%S", &tmv);
  std::string out = buf;
  // The configured level decides here, not the entry's own: at level 300 an Error entry carries
  // the fine stamp too.
  if (giLoggingLevel.load(std::memory_order_relaxed) > QEL_LOG_INFO) {
    out += ": (";
    out += GenerateLogTickTimestamp();
    out += ')';
  }
  return out;
}

int ErrorGetLoggingLevel() { return giLoggingLevel.load(std::memory_order_relaxed); }

int ErrorGetLoggingTimestampFormat() { return giLoggingTimestampFmt.load(std::memory_order_relaxed); }

void ErrorSetLogProperties(int property, int value) {
  switch (property) {
    case QEL_LOG_PROPERTY_LEVEL: giLoggingLevel.store(value, std::memory_order_relaxed); return;
    case QEL_LOG_PROPERTY_STAMP_FORMAT: giLoggingTimestampFmt.store(value, std::memory_order_relaxed); return;
    default:
      // The numbers are shown as unsigned, so a value of -1 appears as 4294967295 (0xFFFFFFFF).
      // The throw follows even when the level filter drops the entry.
      LogErrorMessage("ErrorSetLogProperties: case default. property, value = ", property, value);
      QelThrow(QEL_ERR_CODING_DEFAULT);
  }
}

void LogResetForTest() {
  giLoggingLevel.store(kInitialLevel);
  giLoggingTimestampFmt.store(kInitialStampFormat);
  std::lock_guard<std::mutex> lock(State().gLogMutex);
  State().gbLoggingBlocked = false;
}

void WriteEventViewerEntry(std::string_view text, int type) {
  QelEventLogReport("QelService", type, text, gQelLogIdentity.eventFacility);
}

// A larger level is more detailed: with the level at 200, entries of 0, 100 and 200 pass and 300
// is dropped. Only the exact values 0 and 100 reach the event log. An Error entry goes there
// without the "*** ERROR: " prefix, which is for the file alone.
void WriteLogEntry(std::string_view text, int level) {
  if (level > ErrorGetLoggingLevel()) return;
  if (level == QEL_LOG_SYSTEM) {
    WriteEventViewerEntry(text, QEL_EVENT_INFORMATION);
  } else if (level == QEL_LOG_ERROR) {
    WriteEventViewerEntry(text, QEL_EVENT_ERROR);
    std::string fileText = "*** ERROR: ";
    fileText += text;
    LogToFile(fileText);
    return;
  }
  LogToFile(text);
}

void LogToFile(std::string_view text) {
  const std::string path = gQelLogIdentity.logPath;
  // Stamped before the lock is taken, so the line shows when the entry was made, not when a
  // waiting thread got to write it.
  std::string line = StampPrefix();
  line += text;
  line += '\n';

  std::string mapped;
  std::string archive = path + "_archive";
  std::string mappedArchive;
  try {
    mapped = QelMapPath(path);
    mappedArchive = QelMapPath(archive);
  } catch (...) {
    return;
  }

  LogFileState& st = State();
  std::lock_guard<std::mutex> lock(st.gLogMutex);
  FILE* f = OpenAppend(mapped);
  if (f == nullptr) return;  // the folder is not created here; the entry is lost
  // The position of a stream just opened for appending need not be the end, so it is moved there
  // before ftell gives the size. A failed ftell gives -1, which matches neither branch below, and
  // the entry is simply appended.
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);

  bool removalFailed = false;
  bool renameFailed = false;
  if (size == 0) {
    // An empty file, new or not, gets this heading before its first entry.
    line = StampPrefix() + "Logfile: " + path + " created.\n" + line;
  } else if (size > static_cast<long>(QEL_LOG_ROTATE_SIZE)) {
    // A blocked log gets no further notice, so the full file stops growing, yet the archiving
    // below is tried again for each entry.
    if (!st.gbLoggingBlocked) {
      const std::string full = StampPrefix() + "File is full. Archiving to: " + archive + "\n";
      std::fwrite(full.data(), 1, full.size(), f);
    }
    // Closed before the move: this stream would follow the renamed file and put the entry into the
    // archive.
    std::fclose(f);
    std::string removalFailure;
    // A failed removal does not end the attempt. Its text is kept and goes into whichever file the
    // entry lands in.
    if (ExistsForReading(mappedArchive) && QelRemoveNoFollow(mappedArchive) != 0) {
      removalFailure = StampPrefix() + "Unable to delete archive: " + QelRuntimeErrorText(errno) + "\n";
      removalFailed = true;
    }
    if (QelRenameNoFollow(mapped, mappedArchive) == 0) {
      // The rename replaced the old archive after all: logging goes on.
      line = StampPrefix() + "Logfile: " + path + " created.\n" + StampPrefix() + "Previous logfile archived to " +
             archive + "\n" + removalFailure + line;
      st.gbLoggingBlocked = false;
    } else {
      // The blocking notice needs both failures. If only the rename fails, the entry and the
      // reason are appended to the oversized file and the flag is left as it was.
      if (removalFailed) line = removalFailure + StampPrefix() + "Further logging is blocked.\n" + line;
      const int err = errno;
      char buf[1200];
      std::snprintf(buf, sizeof buf, "Unable to create logfile archive: %s. errno=%d\n", archive.c_str(), err);
      line += StampPrefix() + buf;
      renameFailed = true;
    }
    // Opens a new file after a successful rename, or the old full one after a failed rename. This
    // open can fail as well, hence the null check below.
    f = OpenAppend(mapped);
  }
  if (f != nullptr) {
    // The flag is raised only after this write, so the entry that first meets the failure still
    // gets in together with its explanation, and later ones are dropped until a rename succeeds.
    if (!st.gbLoggingBlocked) std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
  // Logging stays blocked only while the log could not be moved aside: when
  // the rename replaced the old archive anyway, the new file has room.
  if (removalFailed && renameFailed) st.gbLoggingBlocked = true;
}

namespace {

// "%u (0x%08X)": a number as the numbers entries show it.
std::string LogNumberText(uint32_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "%u (0x%08X)", n, n);
  return text;
}

}  // namespace

// The separator is a blank before the first number and a comma after that: "x" with 1 and 255
// gives "x 1 (0x00000001), 255 (0x000000FF)". With no numbers the text stands alone.
std::string LogNumbersText(std::string_view text, std::initializer_list<uint32_t> numbers) {
  std::string entry(text);
  const char* separator = " ";
  for (uint32_t n : numbers) {
    entry += separator;
    entry += LogNumberText(n);
    separator = ", ";
  }
  if (entry.size() >= kEntryBuffer) entry.resize(kEntryBuffer - 1);
  return entry;
}

namespace qel_log_detail {

void LogNumbers(int level, std::string_view text, std::initializer_list<uint32_t> numbers) {
  WriteLogEntry(LogNumbersText(text, numbers), level);
}

void LogTwoTexts(int level, std::string_view text, std::string_view text2, bool bounded) {
  if (bounded) {
    char buf[kEntryBuffer];
    // A string_view need not end in a null character, so the lengths are passed as precisions.
    std::snprintf(buf, sizeof buf, "%.*s %.*s", static_cast<int>(text.size()), text.data(),
                  static_cast<int>(text2.size()), text2.data());
    WriteLogEntry(buf, level);
    return;
  }
  std::string s(text);
  s += ' ';
  s += text2;
  WriteLogEntry(s, level);
}

}  // namespace qel_log_detail

std::string LogQelErrorText(std::string_view text, QelErrorCode code) {
  char message[256];
  DllErrorMessage(code, message, sizeof message);
  // Holds 515 characters. The caller's text comes first, so an overlong one pushes the message and
  // the code off the end.
  char buf[kEntryBuffer + 256];
  std::snprintf(buf, sizeof buf, "%.*s: %s (last QEL error = 0x%08X)", static_cast<int>(text.size()), text.data(),
                message, code);
  return buf;
}

void LogErrorMessageQelError(std::string_view text, QelErrorCode code) {
  WriteLogEntry(LogQelErrorText(text, code), QEL_LOG_ERROR);
}

void LogErrorMessageSystem(std::string_view text, uint32_t code) {
  char buf[1024];
  std::snprintf(buf, sizeof buf, "Unknown system error: %.*s: (GetLastError returns 0x%08X)",
                static_cast<int>(text.size()), text.data(), code);
  WriteLogEntry(buf, QEL_LOG_ERROR);
}
