#include "tests/support/temp_root.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/runtime/log.h"
#include "platform/paths/qel_paths.h"

namespace fs = std::filesystem;

TempRoot::TempRoot() {
  std::string tmpl = (fs::temp_directory_path() / "qeltest-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  mPath = tmpl;
  QelPathsSetRoot(mPath);
  fs::create_directories(Map("C:\\Program Files\\Orvane\\QelAccess\\Logfiles"));
  fs::create_directories(Map("C:\\Program Files\\Orvane\\QelAccess\\Temp"));
}

TempRoot::~TempRoot() {
  QelPathsSetRoot("");
  std::error_code ec;
  fs::remove_all(mPath, ec);
}

std::string TempRoot::Map(const std::string& windowsPath) const { return QelMapPath(windowsPath); }

std::string TempRoot::LogFile() const { return Map(gQelLogIdentity.logPath); }

std::vector<std::string> FilesBelowRoot(const TempRoot& root) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root.Path())) {
    if (entry.path() != root.LogFile()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

size_t CountOccurrences(const std::string& haystack, const std::string& text) {
  size_t n = 0;
  for (size_t at = haystack.find(text); at != std::string::npos; at = haystack.find(text, at + 1)) ++n;
  return n;
}
