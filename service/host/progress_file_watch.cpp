#include "service/host/progress_file_watch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/paths/qel_paths.h"
#include "service/flash/flash_temp_folder.h"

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

int OpenForReading(const std::string& path) {
  return path.empty() ? -1 : QelOpenNoFollow(path, O_RDONLY | O_NONBLOCK);
}

// Length of the UTF-8 sequence that starts `text` when it is well formed
// and no control character (C1, U+0080 to U+009F); 0 otherwise.
size_t PrintableUtf8(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  size_t length = 0;
  uint32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07u;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (byte(i) & 0x3Fu);
  }
  static constexpr uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  const bool wellFormed = cp >= kShortest[length] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
  return wellFormed && cp >= 0xA0 ? length : 0;
}

}  // namespace

std::string QelTerminalSafeText(std::string_view text) {
  std::string safe;
  safe.reserve(text.size());
  while (!text.empty()) {
    const unsigned char c = static_cast<unsigned char>(text.front());
    size_t take = c >= 0x20 && c < 0x7F ? 1 : 0;
    if (c >= 0x80) take = PrintableUtf8(text);
    if (take == 0) {
      safe += '?';
      take = 1;
    } else {
      safe.append(text.substr(0, take));
    }
    text.remove_prefix(take);
  }
  return safe;
}

QelProgressFileWatch::QelProgressFileWatch(std::string progressPath, std::string failurePath)
    : mPath(std::move(progressPath)), mFailurePath(std::move(failurePath)) {}

QelProgressFileWatch::~QelProgressFileWatch() { Close(); }

void QelProgressFileWatch::NoteStale() {
  CloseFd(mStaleFd);
  CloseFd(mStaleFailureFd);
  mStaleFd = OpenForReading(mPath);
  mStaleFailureFd = OpenForReading(mFailurePath);
}

int QelProgressFileWatch::OpenIfNew(const std::string& path, int stale, int open) {
  const int fd = OpenForReading(path);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || Names(stale, st) || Names(open, st)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool QelProgressFileWatch::TryOpen() {
  if (mFd < 0) mFd = OpenIfNew(mPath, mStaleFd, -1);
  return mFd >= 0;
}

int64_t QelProgressFileWatch::Length() {
  if (mFd < 0) return 0;
  // A file made at the path after the open one belongs to a later start of
  // the operation; the open one stays readable when the path is removed.
  if (const int newer = OpenIfNew(mPath, mStaleFd, mFd); newer >= 0) {
    CloseFd(mFd);
    mFd = newer;
  }
  struct stat st {};
  return ::fstat(mFd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

std::optional<std::string> QelProgressFileWatch::Failure() const {
  int fd = OpenIfNew(mFailurePath, mStaleFailureFd, -1);
  if (fd < 0) return std::nullopt;
  // Bounded: the service writes one line of at most the file's bound.
  char text[QEL_FLASH_FAILURE_MAX_BYTES];
  size_t have = 0;
  while (have < sizeof text) {
    const ssize_t got = ::read(fd, text + have, sizeof text - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += static_cast<size_t>(got);
  }
  CloseFd(fd);
  const std::string_view read(text, have);
  const size_t end = read.find('\n');
  // Not yet complete: looked at again on the next poll. A file that fills
  // the bound without a newline is taken as it is.
  if (end == std::string_view::npos && have < sizeof text) return std::nullopt;
  return QelTerminalSafeText(read.substr(0, end));
}

void QelProgressFileWatch::Close() {
  CloseFd(mFd);
  CloseFd(mStaleFd);
  CloseFd(mStaleFailureFd);
}
