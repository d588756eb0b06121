// Changes the process's working folder for one scope and restores it. The
// working folder is the whole process's: a test that uses this runs no
// other thread that resolves relative paths meanwhile.
#pragma once

#include <filesystem>
#include <string>

class ScopedWorkingFolder {
 public:
  explicit ScopedWorkingFolder(const std::string& folder) : mOld(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~ScopedWorkingFolder() { std::filesystem::current_path(mOld); }
  ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
  ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

 private:
  std::filesystem::path mOld;
};
