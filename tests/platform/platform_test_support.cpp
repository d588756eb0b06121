/*
 * Gives a test a throwaway path root, set on construction and reset on destruction, so PrivateRoot
 * lifetimes must not overlap.
 */
#include "tests/platform/platform_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/paths/qel_paths.h"

PrivateRoot::PrivateRoot() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qelplatform-XXXXXX").string();
  // mkdtemp writes the final name over the X's in tmpl.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  mPath = tmpl;
  QelPathsSetRoot(mPath);
}

PrivateRoot::~PrivateRoot() {
  QelPathsSetRoot("");
  // Passing ec keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(mPath, ec);
}

int ModeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

std::string Printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Where char is signed, 0xC3 would be negative and wrongly escaped as below 0x20.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}
