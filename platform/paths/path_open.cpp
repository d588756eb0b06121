// Opening and making files and folders without following a symbolic link
// where one could redirect a write, and without waiting on a FIFO.
//
// Below the root the service (often root itself) and the library create
// logs, folders and the configuration XML at names that a client chose. A
// link planted in any folder of such a path by someone who may write there
// would send those writes anywhere the writer may write, so below the root
// no link is followed.
//
// Whether a path lies below the root is decided by the folders the kernel
// walks, not by the path's text: the path is walked folder by folder from
// where it starts, links before the root are followed as the kernel follows
// them, and once a folder is the root (its device and inode are those of
// $QEL_ROOT as the system resolves it at the call) every later component
// is opened without following a link, and ".." is refused. So the root is
// the root however a path spells it: through the administrator's link or
// the folder it resolves to, through a sibling and "..", through /proc or
// an alias link, or from a working folder within it. A path that never
// meets the root is the application's own: only its last component is not
// followed (for a write).
//
// Two short roads spare most paths the walk. A path that names the root as
// $QEL_ROOT is written, the way every path the service makes from its fixed
// texts does, opens the root's text as the system resolves it now and the
// rest in one openat2(RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH) where the
// kernel has it, else one openat(O_NOFOLLOW) per folder. A path whose
// folders hold no link and no ".." (one openat2(RESOLVE_NO_SYMLINKS) tells)
// follows no link wherever it lands, so where it lands does not matter.
#include "platform/paths/qel_paths.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <deque>
#include <string_view>
#include <vector>

namespace {

std::atomic<bool> gForceComponentWalk{false};
// Set once openat2 is known to be missing (an old kernel, or a sandbox that
// refuses the call): every later walk goes component by component.
std::atomic<bool> gNoOpenat2{false};

// The links a walk follows at most, as the kernel does.
constexpr int kMaxLinks = 40;
// The folders above a folder that are looked at at most when asking whether
// it lies below the root: more than any path can hold.
constexpr int kMaxDepth = PATH_MAX / 2;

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

int OpenFolder(int at, const char* name) { return ::openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC); }

std::deque<std::string> Components(std::string_view path) {
  std::deque<std::string> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(pos, end - pos);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    pos = end + 1;
  }
  return parts;
}

// A folder by its device and inode.
struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const Identity&) const = default;
};

Identity IdentityOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// The root as the system resolves $QEL_ROOT now; false when it names no
// folder (nothing lies below it then).
bool RootIdentity(Identity* root) {
  struct stat st {};
  if (::stat(QelPathsRoot().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  *root = IdentityOf(st);
  return true;
}

// Whether the folder `fd` is the root or lies below it, asked of the folders
// above it ("..", as the kernel climbs). 0 or an errno value.
int AtOrBelow(int fd, const Identity& root, bool* below) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  Fd current;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    if (IdentityOf(st) == root) {
      *below = true;
      return 0;
    }
    Fd parent(OpenFolder(current.Get() >= 0 ? current.Get() : fd, ".."));
    struct stat up {};
    if (parent.Get() < 0 || ::fstat(parent.Get(), &up) != 0) return errno;
    if (IdentityOf(up) == IdentityOf(st)) break;  // the top: ".." of "/" is "/"
    st = up;
    current.Reset(parent.Release());
  }
  *below = false;
  return 0;
}

// The target of the link `fd` (opened with O_PATH | O_NOFOLLOW). "" with
// errno set when it cannot be read.
std::string LinkText(int fd) {
  std::string text(PATH_MAX, '\0');
  const ssize_t n = ::readlinkat(fd, "", text.data(), text.size());
  if (n < 0) return "";
  if (static_cast<size_t>(n) >= text.size()) {
    errno = ENAMETOOLONG;
    return "";
  }
  text.resize(static_cast<size_t>(n));
  if (text.empty()) errno = ENOENT;
  return text;
}

// A link in /proc (a process's root, working folder or descriptor) names an
// object, not a text: the kernel jumps to it, and so does the walk.
bool InProcFs(int folder) {
  struct statfs fs {};
  return ::fstatfs(folder, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// Opens the folders below `base` (an O_PATH descriptor at or below the root,
// which the walk may take over) without following a link in any of its
// components. -1 with errno, ELOOP for a link.
int WalkBelow(Fd& base, const std::deque<std::string>& folders) {
  if (folders.empty()) return base.Release();
  if (!gForceComponentWalk.load() && !gNoOpenat2.load()) {
    std::string relative;
    for (const std::string& part : folders) {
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
  for (const std::string& part : folders) {
    const int next = ::openat(current.Get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      // O_NOFOLLOW with O_DIRECTORY reports a link as "not a folder".
      const int error = errno;
      struct stat st {};
      if (::fstatat(current.Get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        return Fail(ELOOP);
      }
      return Fail(error);
    }
    current.Reset(next);
  }
  return current.Release();
}

// The folder that holds a path's last component, opened under the rules
// above, and that component.
struct Parent {
  Fd folder;
  std::string leaf;
  // The leaf is a link in /proc that a read follows (a descriptor's file).
  bool followLeaf = false;
};

// The rest of a walk that stands at or below the root: the leaf and the
// folders before it, none of them a link or "..".
int FinishBelow(Fd& at, std::deque<std::string>& rest, Parent* out) {
  if (std::find(rest.begin(), rest.end(), "..") != rest.end()) return Fail(EXDEV);
  out->leaf = std::move(rest.back());
  rest.pop_back();
  out->folder.Reset(WalkBelow(at, rest));
  return out->folder.Get() < 0 ? -1 : 0;
}

// The rest of `path` below the root when the path names the root as
// $QEL_ROOT is written, compared on normalised texts.
bool BelowRootAsWritten(const std::string& path, std::string* rootText, std::string* rest) {
  *rootText = QelPathsRoot();
  std::string prefix = QelNormalisedPathText(*rootText);
  if (prefix.empty()) return false;
  if (!prefix.ends_with('/')) prefix += '/';
  const std::string normalised = QelNormalisedPathText(path);
  if (normalised.size() <= prefix.size() || !normalised.starts_with(prefix)) return false;
  *rest = normalised.substr(prefix.size());
  return true;
}

// openat2(RESOLVE_NO_SYMLINKS) of `text` from the working folder: an O_PATH
// descriptor of the folder, or -1 (ELOOP for a link on the way).
int OpenWithoutLinks(const std::string& text) {
  if (gForceComponentWalk.load() || gNoOpenat2.load()) return Fail(ENOSYS);
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, text.c_str(), &how, sizeof how);
  if (fd >= 0) return static_cast<int>(fd);
  if (errno == ENOSYS || errno == EPERM) gNoOpenat2.store(true);
  return -1;
}

// A path whose folders hold no link and no "..": wherever it lands, no link
// is followed on the way, so it needs no walk. False when the path is not
// such a path (or the kernel cannot tell in one call); a read whose last
// component is a link is walked too.
bool OpenParentWithoutLinks(const std::string& path, const std::deque<std::string>& parts, bool followLeafLink,
                            Parent* out) {
  if (std::find(parts.begin(), parts.end(), "..") != parts.end()) return false;
  std::string folder = path.starts_with('/') ? "/" : ".";
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (folder.back() != '/') folder += '/';
    folder += parts[i];
  }
  Fd parent(OpenWithoutLinks(folder));
  if (parent.Get() < 0) return false;
  struct stat st {};
  if (followLeafLink && ::fstatat(parent.Get(), parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode)) {
    return false;
  }
  out->folder.Reset(parent.Release());
  out->leaf = parts.back();
  return true;
}

// Opens the folder that holds the last component of `path`. With
// `followLeafLink` a link at the last component outside the root is
// followed as well (a read), walked under the same rules. -1 with errno.
int OpenParent(const std::string& path, bool followLeafLink, Parent* out) {
  // The walk could reach deeper than one path call; a path that open(2)
  // could not take fails as it would there.
  if (path.size() >= PATH_MAX) return Fail(ENAMETOOLONG);
  std::deque<std::string> pending = Components(path);
  if (pending.empty()) return Fail(path.empty() ? ENOENT : EISDIR);  // no name, or "/"

  std::string rootText;
  std::string rest;
  if (BelowRootAsWritten(path, &rootText, &rest)) {
    Fd root(OpenFolder(AT_FDCWD, rootText.c_str()));
    if (root.Get() < 0) return -1;
    pending = Components(rest);
    return FinishBelow(root, pending, out);
  }
  if (OpenParentWithoutLinks(path, pending, followLeafLink, out)) return 0;

  Identity root;
  const bool rooted = RootIdentity(&root);
  Fd current(OpenFolder(AT_FDCWD, path.starts_with('/') ? "/" : "."));
  if (current.Get() < 0) return -1;
  bool below = false;
  // Where a walk starts, and where a link in /proc jumps to, may lie below
  // the root without being the root.
  const auto landed = [&]() {
    if (!rooted) return 0;
    const int error = AtOrBelow(current.Get(), root, &below);
    return error == 0 ? 0 : Fail(error);
  };
  if (landed() != 0) return -1;
  int links = 0;
  for (;;) {
    if (below) return FinishBelow(current, pending, out);
    std::string name = std::move(pending.front());
    pending.pop_front();
    const bool leaf = pending.empty();
    if (leaf && (!followLeafLink || name == "..")) {
      out->leaf = std::move(name);
      out->folder.Reset(current.Release());
      return 0;
    }
    if (name == "..") {
      // The folders above one outside the root are outside it too.
      current.Reset(OpenFolder(current.Get(), ".."));
      if (current.Get() < 0) return -1;
      continue;
    }
    Fd next(::openat(current.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (next.Get() < 0 || ::fstat(next.Get(), &st) != 0) return -1;
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return Fail(ELOOP);
      if (InProcFs(current.Get())) {
        if (leaf) {
          out->leaf = std::move(name);
          out->folder.Reset(current.Release());
          out->followLeaf = true;
          return 0;
        }
        current.Reset(OpenFolder(current.Get(), name.c_str()));
        if (current.Get() < 0 || landed() != 0) return -1;
        continue;
      }
      // The kernel walks the link's text from the link's folder, or from
      // "/" for an absolute one, and so does the walk.
      const std::string text = LinkText(next.Get());
      if (text.empty()) return -1;
      std::deque<std::string> target = Components(text);
      pending.insert(pending.begin(), target.begin(), target.end());
      if (pending.empty()) pending.emplace_back(".");  // the link names a folder: "/" or "."
      if (text.starts_with('/')) {
        current.Reset(OpenFolder(AT_FDCWD, "/"));
        if (current.Get() < 0 || landed() != 0) return -1;
      }
      continue;
    }
    if (leaf) {  // a read's last component, no link
      out->leaf = std::move(name);
      out->folder.Reset(current.Release());
      return 0;
    }
    if (!S_ISDIR(st.st_mode)) return Fail(ENOTDIR);
    current.Reset(next.Release());
    below = rooted && IdentityOf(st) == root;
  }
}

}  // namespace

int QelOpenNoFollow(const std::string& linuxPath, int flags, int mode) {
  Parent parent;
  if (OpenParent(linuxPath, false, &parent) != 0) return -1;
  // A trailing '/' stays: a folder name opened as a file fails as it would
  // without the walk.
  if (linuxPath.ends_with('/')) parent.leaf += '/';
  const int fd = ::openat(parent.folder.Get(), parent.leaf.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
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
  Parent parent;
  if (OpenParent(linuxPath, false, &parent) != 0) return errno;
  const int at = parent.folder.Get();
  if (::mkdirat(at, parent.leaf.c_str(), static_cast<mode_t>(mode) & 07777) == 0) return 0;
  if (errno != EEXIST) return errno;
  struct stat st {};
  if (::fstatat(at, parent.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISLNK(st.st_mode)) return ELOOP;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int QelRemoveNoFollow(const std::string& linuxPath) {
  Parent parent;
  if (OpenParent(linuxPath, false, &parent) != 0) return -1;
  return ::unlinkat(parent.folder.Get(), parent.leaf.c_str(), 0);
}

int QelRenameNoFollow(const std::string& from, const std::string& to) {
  Parent source;
  Parent target;
  if (OpenParent(from, false, &source) != 0 || OpenParent(to, false, &target) != 0) return -1;
  return ::renameat(source.folder.Get(), source.leaf.c_str(), target.folder.Get(), target.leaf.c_str());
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
  Parent parent;
  if (OpenParent(linuxPath, true, &parent) != 0) return -1;
  const int follow = parent.followLeaf ? 0 : O_NOFOLLOW;
  return QelKeepRegularFile(
      ::openat(parent.folder.Get(), parent.leaf.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | follow));
}

void QelPathsForceComponentWalk(bool force) { gForceComponentWalk.store(force); }
