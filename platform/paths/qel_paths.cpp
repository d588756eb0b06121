/*
 * Turns Windows-style and caller-supplied path texts into Linux paths, working on the text without
 * checking that a file exists. Drive and rooted forms are built on the root, which is looked up
 * afresh at each mapping, so a changed override affects later calls but not strings already
 * returned. Caller paths pass the character check, then go either to the drive mapping or, when
 * relative, onto the working folder. Refusals travel as a thrown uint32_t, which the try variant
 * turns into false.
 */
#include "platform/paths/qel_paths.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>

namespace {

std::mutex& RootMutex() {
  static auto* m = new std::mutex;  // never destroyed: used by logging at exit
  return *m;
}

// Read or write this only while holding RootMutex; empty means no override is set.
std::string& RootOverride() {
  static auto* s = new std::string;
  return *s;
}

// Path refusals raise the system's parameter code, as a bare 32-bit value.
[[noreturn]] void RefusePath() { throw static_cast<uint32_t>(QEL_PATHS_ERR_INVALID_PARAMETER); }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool HasDriveLetter(std::string_view text) { return text.size() >= 2 && IsAsciiLetter(text[0]) && text[1] == ':'; }

char UpperCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string QelPathsRoot() {
  {
    std::lock_guard<std::mutex> lock(RootMutex());
    // The return value is copied before the lock is released, so a concurrent QelPathsSetRoot
    // cannot change it midway.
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

std::string QelPathsResolvedRoot() {
  // With a null buffer realpath allocates the result, hence the free, which accepts null after a
  // failure.
  char* real = ::realpath(QelPathsRoot().c_str(), nullptr);
  const std::string resolved = real != nullptr ? real : "";
  std::free(real);
  return resolved;
}

std::string QelNormalisedPathText(std::string_view path) {
  std::string out = path.starts_with('/') ? "/" : "";
  size_t pos = 0;
  while (pos < path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (!out.empty() && out.back() != '/') out += '/';
    out += part;
  }
  return out;
}

bool QelPathTextAllowed(std::string_view text) {
  for (const char c : text) {
    // Where char is signed, UTF-8 bytes would be negative and fail the 0x20 test without this
    // cast.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

std::string QelMapPath(std::string_view path) {
  if (!QelPathTextAllowed(path)) RefusePath();
  std::string out;
  std::string_view rest = path;
  if (HasDriveLetter(rest)) {
    out = QelPathsRoot();
    out += "/drives/";
    out += UpperCase(rest[0]);
    rest.remove_prefix(2);
  } else if (!rest.empty() && IsSeparator(rest[0])) {
    // A rooted path without a drive letter names the system drive.
    out = QelPathsRoot() + "/drives/C";
  }
  size_t pos = 0;
  // A mapped prefix needs a slash before its first component, while a relative text must not gain
  // one and become absolute: "c:x\y" gives <root>/drives/C/x/y, but "x\y" gives x/y.
  bool first = out.empty();
  while (pos <= rest.size()) {
    size_t end = rest.find_first_of("\\/", pos);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view part = rest.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") RefusePath();
    if (!first) out += '/';
    out += part;
    first = false;
  }
  // Keep a trailing separator: a folder name stays a folder name.
  if (!path.empty() && IsSeparator(path.back()) && !out.empty() && out.back() != '/') out += '/';
  return out;
}

bool QelIsDrivePath(std::string_view text) {
  return HasDriveLetter(text) && (text.size() == 2 || IsSeparator(text[2]));
}

bool QelMapsBelowRoot(std::string_view text) { return HasDriveLetter(text) || (!text.empty() && IsSeparator(text[0])); }

std::string QelMapCallerPath(std::string_view callerPath) {
  if (!QelPathTextAllowed(callerPath)) RefusePath();
  // "C:name" fails this test and is taken as a relative Linux name, unlike in QelMapPath.
  if (QelIsDrivePath(callerPath)) return QelMapPath(callerPath);
  if (callerPath.empty() || callerPath[0] == '/') return std::string(callerPath);
  // A relative text is the application's: taken from its working folder now,
  // so that it never names a file relative to another process's folder, nor
  // another file once the application changes its folder.
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return std::string(callerPath);
  std::string out = cwd;
  if (out.back() != '/') out += '/';
  out += callerPath;
  return out;
}

bool QelTryMapCallerPath(std::string_view callerPath, std::string* hostPath) {
  // A refusal throws before the assignment, so *hostPath keeps its old value.
  try {
    *hostPath = QelMapCallerPath(callerPath);
  } catch (uint32_t) {
    return false;
  }
  return true;
}
