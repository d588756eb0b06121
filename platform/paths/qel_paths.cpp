#include "platform/paths/qel_paths.h"

#include <fcntl.h>

#include <cctype>
#include <cstdlib>
#include <mutex>

#include "common/runtime/qel_error_codes.h"

namespace {

std::mutex& RootMutex() {
  static auto* m = new std::mutex;  // never destroyed: used by logging at exit
  return *m;
}

std::string& RootOverride() {
  static auto* s = new std::string;
  return *s;
}

}  // namespace

std::string QelPathsRoot() {
  {
    std::lock_guard<std::mutex> lock(RootMutex());
    if (!RootOverride().empty()) return RootOverride();
  }
  const char* env = std::getenv("QEL_ROOT");
  if (env != nullptr && env[0] != '\0') return env;
  return QEL_DEFAULT_ROOT;
}

void QelPathsSetRoot(const std::string& root) {
  std::lock_guard<std::mutex> lock(RootMutex());
  RootOverride() = root;
}

std::string QelMapPath(std::string_view path) {
  std::string out;
  std::string_view rest = path;
  const bool drive = rest.size() >= 2 && std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':';
  if (drive) {
    out = QelPathsRoot();
    out += "/drives/";
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
    rest.remove_prefix(2);
  } else if (!rest.empty() && (rest[0] == '/' || rest[0] == '\\')) {
    // A rooted path without a drive letter names the system drive.
    out = QelPathsRoot() + "/drives/C";
  }
  size_t pos = 0;
  bool first = out.empty();
  while (pos <= rest.size()) {
    size_t end = rest.find_first_of("\\/", pos);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view part = rest.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") QelThrow(QEL_ERR_INVALID_PARAMETER);
    if (!first) out += '/';
    out += part;
    first = false;
  }
  // Keep a trailing separator: a folder name stays a folder name.
  if (!path.empty() && (path.back() == '\\' || path.back() == '/') && !out.empty() && out.back() != '/') out += '/';
  return out;
}

int QelOpenNoFollow(const std::string& linuxPath, int flags, int mode) {
  return ::open(linuxPath.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}
