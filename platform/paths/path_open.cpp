// Opening and making files and folders without following a symbolic link
// where one could redirect a write, and without waiting on a FIFO.
//
// Below the root the service (often root itself) and the library create
// logs, folders and the configuration XML at names that a client chose. A
// link planted in any folder of such a path by someone who may write there
// would send those writes anywhere the writer may write, so below the root
// every component after the root is opened without following links: with
// openat2(RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH) in one call where the kernel
// has it, else one openat(O_NOFOLLOW) per folder. The root itself is the
// installer's (or the test's) and may be a link; a path lies below it
// whether it names the root as written or as the kernel resolves it, and
// however its separators are spelled. A path outside the root is the
// application's own: only its last component is not followed.
#include "platform/paths/qel_paths.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <string_view>
#include <vector>

namespace {

std::atomic<bool> gForceComponentWalk{false};
// Set once openat2 is known to be missing (an old kernel, or a sandbox that
// refuses the call): every later walk goes component by component.
std::atomic<bool> gNoOpenat2{false};

// An owned descriptor, closed on every way out.
class Fd {
 public:
  explicit Fd(int fd = -1) : mFd(fd) {}
  ~Fd() { Reset(-1); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return mFd; }
  int Release() {
    const int fd = mFd;
    mFd = -1;
    return fd;
  }
  void Reset(int fd) {
    if (mFd >= 0) {
      const int saved = errno;
      ::close(mFd);
      errno = saved;
    }
    mFd = fd;
  }

 private:
  int mFd;
};

// Returns -1 with errno set (the errno of `error`).
int Fail(int error) {
  errno = error;
  return -1;
}

std::vector<std::string_view> Components(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(pos, end - pos);
    if (!part.empty() && part != ".") parts.push_back(part);
    pos = end + 1;
  }
  return parts;
}

// The root's folder and the text after it when the path lies below the
// root. Both texts are compared normalised, and the root in both of its
// spellings: as written (the service's own paths are made from it) and as
// the kernel resolves it (a working folder, or a path an application wrote
// out, names it so). The folder returned is the spelling that matched.
bool BelowRoot(std::string_view path, std::string* root, std::string* rest) {
  const std::string normalised = QelNormalisedPathText(path);
  for (const std::string& spelling : {QelPathsResolvedRoot(), QelNormalisedPathText(QelPathsRoot())}) {
    if (spelling.empty()) continue;
    const std::string prefix = spelling.ends_with('/') ? spelling : spelling + '/';
    if (normalised.size() > prefix.size() && normalised.starts_with(prefix)) {
      *root = spelling;
      *rest = normalised.substr(prefix.size());
      return true;
    }
  }
  return false;
}

// Opens the folders below `base` (an O_PATH descriptor, which the walk may
// take over) without following a link in any of its components. -1 with
// errno, ELOOP for a link.
int WalkBelow(Fd& base, const std::vector<std::string_view>& folders) {
  if (folders.empty()) return base.Release();
  if (!gForceComponentWalk.load() && !gNoOpenat2.load()) {
    std::string relative;
    for (const std::string_view part : folders) {
      if (!relative.empty()) relative += '/';
      relative += part;
    }
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
    const long fd = ::syscall(SYS_openat2, base.Get(), relative.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != ENOSYS && errno != EPERM) return -1;
    gNoOpenat2.store(true);
  }
  Fd current(base.Release());
  for (const std::string_view part : folders) {
    const std::string name(part);
    const int next = ::openat(current.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      // O_NOFOLLOW with O_DIRECTORY reports a link as "not a folder".
      const int error = errno;
      struct stat st {};
      if (::fstatat(current.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        return Fail(ELOOP);
      }
      return Fail(error);
    }
    current.Reset(next);
  }
  return current.Release();
}

// The folder that holds the last component of a path, opened under the
// rules above, and that component's name. -1 with errno set.
int OpenParent(const std::string& path, std::string* leaf) {
  // The walk could reach deeper than one path call; a path that open(2)
  // could not take fails as it would there.
  if (path.size() >= PATH_MAX) return Fail(ENAMETOOLONG);
  std::string root;
  std::string rest;
  const bool below = BelowRoot(path, &root, &rest);
  std::vector<std::string_view> parts = Components(below ? std::string_view(rest) : std::string_view(path));
  if (parts.empty()) return Fail(path.empty() ? ENOENT : EISDIR);  // no name, or "/"
  if (below && std::find(parts.begin(), parts.end(), "..") != parts.end()) return Fail(EXDEV);
  *leaf = std::string(parts.back());
  parts.pop_back();
  if (!below) {
    // The application's own path: its folders are its business.
    std::string folder = path.starts_with('/') ? "/" : ".";
    for (const std::string_view part : parts) {
      if (folder.back() != '/') folder += '/';
      folder += part;
    }
    return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  Fd base(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (base.Get() < 0) return -1;
  return WalkBelow(base, parts);
}

}  // namespace

int QelOpenNoFollow(const std::string& linuxPath, int flags, int mode) {
  std::string leaf;
  Fd parent(OpenParent(linuxPath, &leaf));
  if (parent.Get() < 0) return -1;
  // A trailing '/' stays: a folder name opened as a file fails as it would
  // without the walk.
  if (linuxPath.ends_with('/')) leaf += '/';
  const int fd = ::openat(parent.Get(), leaf.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0 || (flags & O_CREAT) == 0) return fd;
  struct stat st {};
  const mode_t allowed = static_cast<mode_t>(mode) & 0777;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0777 & ~allowed) != 0) {
    // Narrowing is best effort: the open itself has succeeded.
    [[maybe_unused]] const int rc = ::fchmod(fd, st.st_mode & 0777 & allowed);
  }
  return fd;
}

int QelMakeFolderNoFollow(const std::string& linuxPath, unsigned mode) {
  std::string leaf;
  Fd parent(OpenParent(linuxPath, &leaf));
  if (parent.Get() < 0) return errno;
  if (::mkdirat(parent.Get(), leaf.c_str(), static_cast<mode_t>(mode) & 07777) == 0) return 0;
  if (errno != EEXIST) return errno;
  struct stat st {};
  if (::fstatat(parent.Get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISLNK(st.st_mode)) return ELOOP;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int QelKeepRegularFile(int fd) {
  if (fd < 0) return -1;
  struct stat st {};
  const int error = ::fstat(fd, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EINVAL);
  if (error != 0) {
    ::close(fd);
    return Fail(error);
  }
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0 && (fl & O_NONBLOCK) != 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

std::FILE* QelFdOpen(int fd, const char* mode) {
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, mode);
  if (file == nullptr) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return file;
}

int QelOpenRegularForReading(const std::string& linuxPath) {
  return QelKeepRegularFile(::open(linuxPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
}

void QelPathsForceComponentWalk(bool force) { gForceComponentWalk.store(force); }
