#include "service/host/progress_file_watch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/paths/qel_paths.h"

namespace {

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True when `fd` is open and names the file `st` describes.
bool Names(int fd, const struct stat& st) {
  struct stat open {};
  return fd >= 0 && ::fstat(fd, &open) == 0 && SameFile(open, st);
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

QelProgressFileWatch::QelProgressFileWatch(std::string linuxPath) : mPath(std::move(linuxPath)) {}

QelProgressFileWatch::~QelProgressFileWatch() { Close(); }

void QelProgressFileWatch::NoteStale() {
  CloseFd(mStaleFd);
  mStaleFd = QelOpenNoFollow(mPath, O_RDONLY | O_NONBLOCK);
}

int QelProgressFileWatch::OpenIfNew() const {
  const int fd = QelOpenNoFollow(mPath, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || Names(mStaleFd, st) || Names(mFd, st)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool QelProgressFileWatch::TryOpen() {
  if (mFd < 0) mFd = OpenIfNew();
  return mFd >= 0;
}

int64_t QelProgressFileWatch::Length() {
  if (mFd < 0) return 0;
  // A file made at the path after the open one belongs to a later start of
  // the operation; the open one stays readable when the path is removed.
  if (const int newer = OpenIfNew(); newer >= 0) {
    CloseFd(mFd);
    mFd = newer;
  }
  struct stat st {};
  return ::fstat(mFd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

void QelProgressFileWatch::Close() {
  CloseFd(mFd);
  CloseFd(mStaleFd);
}
