#include "service/flash/flash_progress_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/runtime/log.h"
#include "platform/paths/qel_paths.h"
#include "service/flash/flash_temp_folder.h"

namespace {
constexpr char kProgressMark = 'G';
// The installer, running as another user, reads the file's length.
constexpr int kProgressMode = 0644;

std::string ProgressPath() { return QelMapPath(QelFlashTempFile("progress.tmp")); }
}  // namespace

void QelFlashProgress::Init() {
  Cleanup();
  mFd = QelOpenNoFollow(ProgressPath(), O_WRONLY | O_CREAT | O_TRUNC, kProgressMode);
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
  for (uint32_t i = 0; i < bytes; ++i) {
    ssize_t written;
    do written = ::write(mFd, &kProgressMark, 1);
    while (written < 0 && errno == EINTR);
  }
}

void QelFlashProgress::Cleanup() {
  if (mFd >= 0) ::close(mFd);
  mFd = -1;
  QelRemoveNoFollow(ProgressPath());
  mMade = false;
  mPercent = 0;
}
