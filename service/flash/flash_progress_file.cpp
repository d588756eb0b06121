#include "service/flash/flash_progress_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "common/runtime/log.h"
#include "platform/paths/qel_paths.h"
#include "service/flash/flash_temp_folder.h"

namespace {
constexpr char kProgressMark = 'G';
// The installer, running as another user, reads both files.
constexpr int kFileMode = 0644;

std::string TempPath(std::string_view name) { return QelMapPath(QelFlashTempFile(name)); }

// Writes all of `bytes`; false when a write fails.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}
}  // namespace

void QelFlashProgress::Init() {
  Cleanup();
  QelRemoveNoFollow(TempPath(QEL_FLASH_FAILURE_FILE));
  mFd = QelOpenNoFollow(TempPath(QEL_FLASH_PROGRESS_FILE), O_WRONLY | O_CREAT | O_TRUNC, kFileMode);
  if (mFd < 0)
    LogInfoMessage("Error opening file: err=", errno);
  else
    mMade = true;
}

void QelFlashProgress::Set(uint32_t percent) {
  if (percent > 0 && percent >= mPercent) {
    Append(percent - mPercent);
  } else {
    Init();
    Append(percent);
  }
  mPercent = percent;
}

void QelFlashProgress::Append(uint32_t bytes) {
  if (mFd < 0) return;
  for (uint32_t i = 0; i < bytes; ++i) WriteAll(mFd, std::string_view(&kProgressMark, 1));
}

void QelFlashProgress::Cleanup() {
  if (mFd >= 0) ::close(mFd);
  mFd = -1;
  QelRemoveNoFollow(TempPath(QEL_FLASH_PROGRESS_FILE));
  mMade = false;
  mPercent = 0;
}

void QelFlashProgress::Fail(std::string_view reason) {
  // One line: the installer takes the file once its newline is there, and
  // it is written with one write, so the line is never seen in part.
  std::string line(reason.substr(0, std::min(reason.size(), QEL_FLASH_FAILURE_MAX_BYTES - 1)));
  std::replace_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  line += '\n';
  // Made anew, so that whatever stood at the path (a link included) is
  // replaced rather than written through.
  const std::string path = TempPath(QEL_FLASH_FAILURE_FILE);
  QelRemoveNoFollow(path);
  const int fd = QelOpenNoFollow(path, O_WRONLY | O_CREAT | O_EXCL, kFileMode);
  bool written = fd >= 0 && WriteAll(fd, line);
  if (fd >= 0 && ::close(fd) != 0) written = false;
  if (!written) LogErrorMessage("Cannot write the failure file: errno = ", errno);
}
