// A private QEL_ROOT for one test: a fresh temporary folder with the folders
// that the installation creates (the log folder and the service's Temp
// folder). Removed again at the end of the test.
#pragma once

#include <string>
#include <vector>

class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::string& Path() const { return mPath; }
  // The Linux path of a Windows path under this root.
  std::string Map(const std::string& windowsPath) const;
  // The Linux path of this process's log file.
  std::string LogFile() const;

 private:
  std::string mPath;
};

// Every file and folder below the root (links not followed), sorted, but
// this process's log file, which any call may add to.
std::vector<std::string> FilesBelowRoot(const TempRoot& root);

// Whole content of a file ("" when it cannot be read).
std::string ReadFileText(const std::string& path);

// How often `text` stands in `haystack` (overlapping places counted).
size_t CountOccurrences(const std::string& haystack, const std::string& text);
