/*
 * Turns a service name into paths below the manager's root and does the file work on them:
 * folders, key=value lists, the binary status report and the run lock. Names go into paths
 * unaltered, so they have to pass the name check before any path is built from them. A dispatcher
 * makes the run folder, takes the lock, then writes reports by way of the atomic replace. Readers
 * pair the report with a lock test, because a report stays on disk after its process has ended.
 */
#include "platform/scm/scm_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/paths/own_folder.h"
#include "platform/paths/qel_paths.h"

namespace {

constexpr size_t kMaxNameLength = 256;

// Writes all of `size` bytes. 0 or errno.
int WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write may take fewer bytes than asked; the loop goes on behind the part already written.
    p += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

bool ScmValidName(const char* name) {
  if (name == nullptr) return false;
  const size_t length = std::strlen(name);
  if (length == 0 || length > kMaxNameLength) return false;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  for (const char* p = name; *p != '\0'; ++p) {
    // Unsigned, because bytes from 0x80 up would be negative in a signed char and fall below 0x20,
    // which would refuse UTF-8 names.
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

bool ScmValidText(const char* text) {
  return text == nullptr || (std::strchr(text, '\n') == nullptr && std::strchr(text, '\r') == nullptr);
}

std::string ScmServicesDir() { return QelPathsRoot() + "/scm/services"; }

std::string ScmServiceDir(const std::string& name) { return ScmServicesDir() + "/" + name; }

std::string ScmRunDir() { return QelPathsRoot() + "/scm/run"; }

std::string ScmRunFile(const std::string& name, const char* suffix) { return ScmRunDir() + "/" + name + suffix; }

namespace {

constexpr unsigned kScmDirMode = 0755;

// mkdir -p with the mode for the folders it creates. 0 or errno.
int MakeDirs(const std::string& path, unsigned mode) {
  std::string prefix;
  size_t pos = 0;
  while (pos < path.size()) {
    // The search starts behind the current slash, so each round adds one component: "/a/b" gives
    // "/a", then "/a/b".
    size_t next = path.find('/', pos + 1);
    if (next == std::string::npos) next = path.size();
    prefix = path.substr(0, next);
    pos = next;
    if (prefix.empty() || prefix == "/") continue;
    if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return errno;
  }
  // EEXIST above also covers a plain file of that name, so the finished path must still prove to
  // be a folder.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

}  // namespace

int ScmMakeFolder(const std::string& folder, unsigned mode) {
  const std::string root = QelPathsRoot();
  if (const int err = MakeDirs(root, mode)) return err;
  if (const int err = QelMakeOwnFolder(root + "/scm", kScmDirMode)) return err;
  return QelMakeOwnFolder(folder, mode);
}

int ScmWriteFileAtomic(const std::string& path, const std::string& content) {
  // A temporary name of its own per writer: two writers never share one.
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  // mkostemp creates the file with mode 0600; fchmod sets 0644 whatever the umask, before the
  // rename makes the file visible under its real name.
  int err = ::fchmod(fd, 0644) == 0 ? 0 : errno;
  if (err == 0) err = WriteAll(fd, content.data(), content.size());
  // A failed close counts as a failed write, but an earlier error is kept as the cause.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) ::unlink(temp.c_str());
  return err;
}

std::string ScmFormatKeyValues(const ScmKeyValues& values) {
  std::string out;
  for (const auto& [key, value] : values) out += key + "=" + value + "\n";
  return out;
}

ScmKeyValues ScmReadKeyValues(const std::string& path) {
  ScmKeyValues values;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    // Only the first '=' separates: "a=b=c" gives key "a" and value "b=c". Lines without one are
    // skipped.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    values.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  return values;
}

// Replaces the first entry with this key in place, so the order of the list stays; an unknown key
// goes to the end.
void ScmSetKeyValue(ScmKeyValues& values, const std::string& key, const std::string& value) {
  for (auto& kv : values) {
    if (kv.first == key) {
      kv.second = value;
      return;
    }
  }
  values.emplace_back(key, value);
}

DWORD ScmCheckRegistered(const std::string& name) {
  struct stat st {};
  if (::stat(ScmServiceDir(name).c_str(), &st) != 0) {
    return errno == ENOENT ? ERROR_SERVICE_DOES_NOT_EXIST : static_cast<DWORD>(errno);
  }
  return S_ISDIR(st.st_mode) ? 0 : ERROR_SERVICE_DOES_NOT_EXIST;
}

int ScmWriteStatusFile(const std::string& name, const SERVICE_STATUS& status) {
  // Eight words in the machine's own byte order, 32 bytes in all; the reader must use the same
  // order of fields.
  uint32_t words[8] = {status.dwServiceType,   status.dwCurrentState,           status.dwControlsAccepted,
                       status.dwWin32ExitCode, status.dwServiceSpecificExitCode, status.dwCheckPoint,
                       status.dwWaitHint,      static_cast<uint32_t>(::getpid())};
  return ScmWriteFileAtomic(ScmRunFile(name, ".status"), std::string(reinterpret_cast<const char*>(words), sizeof words));
}

bool ScmReadStatusFile(const std::string& name, SERVICE_STATUS& status) {
  const int fd = ::open(ScmRunFile(name, ".status").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  uint32_t words[8];
  const ssize_t n = ::read(fd, words, sizeof words);
  ::close(fd);
  // On failure the caller's status stays untouched; QueryServiceStatus relies on this for the
  // default it fills in beforehand. The process id in words[7] is not handed out.
  if (n != static_cast<ssize_t>(sizeof words)) return false;
  status = {words[0], words[1], words[2], words[3], words[4], words[5], words[6]};
  return true;
}

namespace {

// The run lock is an open-file-description lock on the whole file: it
// conflicts between descriptions even inside one process, and it can be
// tested without being taken, so a status query never gets in the way of a
// dispatcher taking it.
struct flock WholeFile(short type) {
  // Zeroed start and length mean from the first byte to the end, however long the file is. The
  // l_pid field must also be zero for the F_OFD commands.
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return lock;
}

}  // namespace

DWORD ScmTakeRunLock(int fd) {
  // A write lock needs a descriptor open for writing.
  struct flock lock = WholeFile(F_WRLCK);
  if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
  return (errno == EAGAIN || errno == EACCES) ? ERROR_SERVICE_ALREADY_RUNNING : static_cast<DWORD>(errno);
}

bool ScmDispatcherAlive(const std::string& name) {
  const int fd = ::open(ScmRunFile(name, ".lock").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock lock = WholeFile(F_WRLCK);
  // F_OFD_GETLK sets l_type to F_UNLCK when the lock could be granted, otherwise it describes the
  // conflicting lock. Asking does not need write access.
  const bool held = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  ::close(fd);
  return held;
}
