// Small fixtures for the tests of the platform stand-ins. They use nothing
// of the system's runtime, so that the stand-ins are tested on their own.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

// A fresh temporary folder set as the path root for one test; removed at
// the end.
class PrivateRoot {
 public:
  PrivateRoot();
  ~PrivateRoot();
  PrivateRoot(const PrivateRoot&) = delete;
  PrivateRoot& operator=(const PrivateRoot&) = delete;

  const std::string& Path() const { return mPath; }

 private:
  std::string mPath;
};

// Sets the process's umask for one scope, so that a test sees the modes
// that the code asks for.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : mOld(::umask(mask)) {}
  ~ScopedUmask() { ::umask(mOld); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t mOld;
};

// The permission bits of a path as lstat sees it; -1 when it does not exist.
int ModeOf(const std::string& path);

// Runs f and gives the 32-bit code it threw, 0 when it returned normally.
template <typename F>
uint32_t CodeThrownBy(F&& f) {
  try {
    f();
  } catch (uint32_t code) {
    return code;
  }
  return 0;
}

// A text for messages: control characters shown as \xNN.
std::string Printable(std::string_view text);
