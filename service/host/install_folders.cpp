#include "service/host/install_folders.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "common/runtime/log.h"
#include "platform/paths/own_folder.h"
#include "platform/paths/qel_paths.h"

namespace {

constexpr unsigned kFolderMode = 0755;

// The folder part of a Windows file path ("C:\a\b.log" -> "C:\a").
std::string FolderOf(const std::string& windowsFile) { return windowsFile.substr(0, windowsFile.rfind('\\')); }

}  // namespace

std::vector<std::string> QelInstallFolders() {
  return {
      FolderOf(gQelLogIdentity.logPath),
      "C:\\Program Files\\Orvane\\QelAccess\\Temp",
      "C:\\temp",
  };
}

int QelMakeInstallFolder(const std::string& windowsPath) {
  std::string mapped;
  try {
    mapped = QelMapPath(windowsPath);
  } catch (...) {
    return EINVAL;
  }
  const std::string root = QelPathsRoot();
  if (mapped.compare(0, root.size() + 1, root + "/") != 0) return EINVAL;
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) return ec.value();
  // The root may be the administrator's link to the folder: the folder it
  // resolves to is the one checked.
  const std::string resolved = QelPathsResolvedRoot();
  if (const int err = QelMakeOwnFolder(resolved.empty() ? root : resolved, kFolderMode)) return err;
  // Each folder below the root in turn: one whose parent others may write
  // to could be swapped for theirs.
  for (size_t end = root.size() + 1; end <= mapped.size(); ++end) {
    if (end < mapped.size() && mapped[end] != '/') continue;
    if (mapped[end - 1] == '/') continue;
    if (const int err = QelMakeOwnFolder(mapped.substr(0, end), kFolderMode)) return err;
  }
  return 0;
}
