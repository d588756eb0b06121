#include "service/logs/unique_logfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "common/runtime/log.h"
#include "common/runtime/qel_error_codes.h"
#include "platform/paths/qel_paths.h"

namespace {

constexpr int kLogfileMode = 0640;
// The last counter tried before the start fails: a name taken this often is
// a fault of the folder, not a reason to search on.
constexpr uint32_t kLastCounter = 99999;

}  // namespace

QelLogfileNameParts QelSplitLogfileName(const std::string& name) {
  const size_t separator = name.find_last_of("\\/");
  const size_t componentStart = separator == std::string::npos ? 0 : separator + 1;
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot < componentStart) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

std::string QelNumberedLogfileName(const QelLogfileNameParts& parts, uint32_t counter) {
  char number[16];
  std::snprintf(number, sizeof number, "_%02u", counter);
  return parts.stem + number + parts.extension;
}

namespace {

// No log file can be made for the name.
[[noreturn]] void NoLogfile(const std::string& name) {
  LogDebugMessage("Unable to create logfile", name);
  QelThrow(QEL_ERR_UNABLE_TO_OPEN_LOGFILE);
}

}  // namespace

bool QelIsLogfileName(const std::string& name) {
  if (!QelMapsBelowRoot(name)) return false;
  try {
    QelMapPath(name);
  } catch (QelErrorCode) {
    return false;
  }
  // The final component: after the last separator, else after the drive
  // ("C:name"; a text without a separator that maps below the root has one).
  const size_t separator = name.find_last_of("\\/");
  const std::string_view leaf = std::string_view(name).substr(separator == std::string::npos ? 2 : separator + 1);
  return !leaf.empty() && leaf != ".";
}

QelCreatedLogfile QelCreateLogfile(const std::string& name) {
  if (!QelIsLogfileName(name)) NoLogfile(name);
  const QelLogfileNameParts parts = QelSplitLogfileName(name);
  for (uint32_t counter = 0; counter <= kLastCounter; ++counter) {
    std::string candidate = counter == 0 ? name : QelNumberedLogfileName(parts, counter);
    // No link is followed below the root: one planted in a log folder would
    // send the service's writes anywhere it may write.
    const int fd = QelOpenNoFollow(QelMapPath(candidate), O_WRONLY | O_CREAT | O_EXCL, kLogfileMode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      NoLogfile(candidate);
    }
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
      ::close(fd);
      QelThrow(QEL_ERR_UNABLE_TO_OPEN_LOGFILE);
    }
    return {file, std::move(candidate)};
  }
  LogDebugMessage("No free logfile name for", name);
  QelThrow(QEL_ERR_UNABLE_TO_OPEN_LOGFILE);
}
