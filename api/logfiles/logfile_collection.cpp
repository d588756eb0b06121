#include "api/logfiles/logfile_collection.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <stdexcept>

#include "api/link/dll_service_interface.h"
#include "api/logfiles/config_file.h"
#include "common/config/config_collection.h"
#include "common/runtime/log.h"
#include "platform/paths/qel_paths.h"

namespace {

struct TargetKind {
  uint32_t mask;
  const char* suffix;
  const char* extension;
};

// In slot order.
constexpr TargetKind kKinds[QelLogfileCollection::kSlots] = {
    {QEL_LOG_MASK_TD, "_TD", ".log"},         {QEL_LOG_MASK_FD, "_FD", ".log"},
    {QEL_LOG_MASK_IMAGE, "_IMAGE", ".bin"},   {QEL_LOG_MASK_STATUS, "_STATUS", ".log"},
    {QEL_LOG_MASK_CONFIG, "", ".xml"},
};

// Longest "Unable to create folder: ..." entry.
constexpr size_t kFolderLogMax = 255;

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The name rules every root and name must meet (normalised text): no ".."
// component, ":\" only right after a single leading drive letter, no control
// character. A relative name could otherwise climb out of the root, and any
// text before ":\" would pass for a drive.
void CheckNameText(const std::string& text) {
  if (!QelPathTextAllowed(text)) QelThrow(QEL_ERR_LOG_NAME_REFUSED);
  for (size_t at = text.find(":\\"); at != std::string::npos; at = text.find(":\\", at + 1)) {
    if (at != 1 || !IsAsciiLetter(text[0])) QelThrow(QEL_ERR_LOG_NAME_REFUSED);
  }
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\\', start);
    if (end == std::string::npos) end = text.size();
    if (text.compare(start, end - start, "..") == 0 && end - start == 2) QelThrow(QEL_ERR_LOG_NAME_REFUSED);
    start = end + 1;
  }
}

void CheckPathLength(const std::string& path) {
  if (path.size() > QEL_MAX_FILENAME_BYTES) QelThrow(QEL_ERR_LOG_PATH_TOO_LONG);
}

// A folder that cannot be made, whatever the reason: a symbolic link in its
// path below the root (ELOOP) is one more place where the library makes no
// folder, and so lets the service write no log.
[[noreturn]] void FolderFailed(const std::string& folder) {
  std::string line = "Unable to create folder: " + folder;
  if (line.size() > kFolderLogMax) line.resize(kFolderLogMax);
  LogErrorMessage(line);
  QelThrow(QEL_ERR_BAD_PATH);
}

}  // namespace

QelLogfileCollection::QelLogfileCollection(QelDllServiceInterface& link, QelConfigCollection& config)
    : mLink(link), mConfig(config) {
  for (uint32_t slot = 0; slot < kSlots; ++slot) {
    mTargets[slot] = std::make_unique<QelLogfile>(link);
    mTargets[slot]->Initialize(kKinds[slot].mask, kKinds[slot].suffix, kKinds[slot].extension);
  }
}

void QelLogfileCollection::Clear() {
  for (auto& target : mTargets) target->Clear();
}

uint32_t QelLogfileCollection::CountSources(uint32_t mask) const {
  uint32_t n = 0;
  for (const auto& target : mTargets) n += (target->SourceMask() & mask) != 0 ? 1 : 0;
  return n;
}

uint32_t QelLogfileCollection::EnabledLogfileSources() const {
  uint32_t mask = 0;
  for (const auto& target : mTargets) {
    if (target->IsEnabled()) mask |= target->SourceMask();
  }
  return mask;
}

bool QelLogfileCollection::IsActive(uint32_t mask) const {
  for (const auto& target : mTargets) {
    if ((target->SourceMask() & mask) != 0 && target->IsActive()) return true;
  }
  return false;
}

std::string QelLogfileCollection::GetName(uint32_t mask) const {
  for (const auto& target : mTargets) {
    if ((target->SourceMask() & mask) != 0) return target->Path();
  }
  return "";
}

void QelLogfileCollection::SetRoot(const std::string& path) {
  if (IsActive(QEL_LOG_MASK_DATA)) QelThrow(QEL_ERR_LOGGING_ACTIVE);
  // Every name is forgotten first, also when the new root is refused below:
  // names made under the old root must not outlive a request for another.
  Clear();
  std::string root = ConvertBackslash(path.empty() ? std::string(QEL_DEFAULT_LOG_ROOT) : path);
  CheckNameText(root);
  if (root.find(":\\") == std::string::npos) root = std::string(QEL_DEFAULT_LOG_ROOT) + "\\" + root;
  if (CreateDirectoryTree(root) != 0) FolderFailed(root);
  mRoot = root;
}

void QelLogfileCollection::SetName(uint32_t mask, const std::string& name) {
  if (IsActive(mask)) QelThrow(QEL_ERR_LOGGING_ACTIVE);
  if (name.empty()) {
    Clear();
    return;
  }
  std::string dir = mRoot;
  std::string rest = ConvertBackslash(name);
  CheckNameText(rest);
  // A drive of its own: "D:\logs\run" is placed on D:, not under the root.
  const size_t drive = rest.find(":\\");
  if (drive != std::string::npos) {
    dir = rest.substr(0, drive + 1);
    rest.erase(0, drive + 2);
  }
  // The extension runs from the last '.' anywhere, a folder name included.
  const size_t dot = rest.rfind('.');
  const bool hasExtension = dot != std::string::npos;
  std::string ext;
  if (hasExtension) {
    ext = rest.substr(dot);
    rest.erase(dot);
  }
  // A name without a folder becomes its own folder: "run" -> run\run_TD.log.
  std::string base = rest;
  const size_t slash = rest.rfind('\\');
  if (slash != std::string::npos && slash != 0) {
    base = rest.substr(slash + 1);
    rest.erase(slash);
  }
  const std::string folder = dir + "\\" + rest;
  const bool several = CountSources(mask) > 1;

  std::array<std::string, kSlots> paths;
  for (uint32_t slot = 0; slot < kSlots; ++slot) {
    const QelLogfile& target = *mTargets[slot];
    paths[slot] = target.Path();
    if ((target.SourceMask() & mask) == 0) continue;
    std::string word = base;
    if (!hasExtension || several) word += target.Suffix();
    paths[slot] = folder + "\\" + word + (hasExtension ? ext : target.Extension());
  }
  paths[kSlotConfig] = folder + "\\" + base + ".xml";
  // The paths made meet the name rules too: the split at the last '.' can
  // leave ".." as the folder or the file name ("..." or "...log").
  for (const std::string& p : paths) {
    CheckNameText(p);
    CheckPathLength(p);
  }
  for (uint32_t slot = 0; slot < kSlots; ++slot) mTargets[slot]->SetPath(paths[slot]);
}

std::string QelLogfileCollection::GenerateDefaultName() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  const size_t n = std::strftime(stamp, sizeof stamp, "%y%m%d_%H%M%S", &local);
  return std::string(stamp, n);
}

std::string QelLogfileCollection::ConvertBackslash(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  if (!out.empty() && out.front() == '\\') out.erase(0, 1);
  if (out.empty()) throw std::out_of_range("log-file name or root is empty");
  if (out.back() == '\\') out.pop_back();
  return out;
}

uint32_t QelLogfileCollection::CreateDirectoryTree(const std::string& windowsPath) {
  const size_t cut = windowsPath.rfind('\\');
  if (cut != std::string::npos) CreateDirectoryTree(windowsPath.substr(0, cut));
  std::string hostPath;
  if (!QelTryMapCallerPath(windowsPath, &hostPath)) return EINVAL;
  // A drive stands for a disk: it is there (a folder, reached through no
  // link below the root) or not, and is never made.
  if (QelIsDrivePath(windowsPath) && windowsPath.size() == 2) {
    const int fd = QelOpenNoFollow(hostPath, O_PATH | O_DIRECTORY);
    if (fd < 0) return ENOENT;
    ::close(fd);
    return 0;
  }
  // Made through no symbolic link below the root (ELOOP), and something of
  // that name that is no folder cannot hold the logs (ENOTDIR).
  return static_cast<uint32_t>(QelMakeFolderNoFollow(hostPath, 0777));
}

void QelLogfileCollection::CreateFolderOf(const std::string& path) {
  const size_t cut = path.rfind('\\');
  const std::string folder = cut == std::string::npos ? path : path.substr(0, cut);
  if (CreateDirectoryTree(folder) != 0) FolderFailed(folder);
}

void QelLogfileCollection::ValidateLogfileNames(uint32_t mask) {
  const std::string stamp = GenerateDefaultName();
  const std::string base = mRoot + "\\" + stamp + "\\" + stamp;
  // Every default name is checked before the first one is given.
  for (uint32_t slot = 0; slot < kSlots; ++slot) {
    const QelLogfile& target = *mTargets[slot];
    const bool named = (target.SourceMask() & mask) != 0 || slot == kSlotConfig;
    if (named && !target.HasPath()) CheckPathLength(target.DefaultPath(base));
  }
  for (auto& target : mTargets) {
    if ((target->SourceMask() & mask) == 0) continue;
    if (!target->HasPath()) target->CreatePath(base);
    CreateFolderOf(target->Path());
  }
  QelLogfile& config = *mTargets[kSlotConfig];
  if (!config.HasPath()) config.CreatePath(base);
}

void QelLogfileCollection::UpdateConfig(uint32_t mask) {
  QelConfig& device = mConfig.Device();
  if ((mask & QEL_LOG_MASK_TD) != 0) device.Settings().Td().LogPath = mTargets[kSlotTd]->Path();
  if ((mask & QEL_LOG_MASK_FD) != 0) device.Settings().Fd().LogPath = mTargets[kSlotFd]->Path();
  if ((mask & QEL_LOG_MASK_IMAGE) != 0) device.Array().Camera().ImageLogPath = mTargets[kSlotImage]->Path();
}

void QelLogfileCollection::UpdateFilenames(uint32_t mask) {
  UpdateConfig(mask);
  for (uint32_t slot = 0; slot < kSlotConfig; ++slot) {
    if ((mTargets[slot]->SourceMask() & mask) != 0) mTargets[slot]->UpdateFilename();
  }
  mTargets[kSlotConfig]->UpdateFilename();
}

void QelLogfileCollection::SetLoggingStates(uint32_t mask, uint32_t state) {
  for (uint32_t slot = 0; slot < kSlotConfig; ++slot) {
    if ((mTargets[slot]->SourceMask() & mask) != 0) mTargets[slot]->SetLoggingState(state);
  }
}

void QelLogfileCollection::BeginLogging(uint32_t mask) {
  ValidateLogfileNames(mask);
  UpdateFilenames(mask);
  // The XML file is written before any log starts: when it cannot be (a
  // link at its name, a full disk), the start is refused before the service
  // made a single file of it. Its text is the same either way: the paths
  // went into the configuration above.
  if (mask != 0) QelSaveConfigFile(mConfig, mTargets[kSlotConfig]->Path());
  SetLoggingStates(mask, 1);
}

void QelLogfileCollection::StartLogging(uint32_t mask) {
  for (auto& target : mTargets) {
    if ((target->SourceMask() & mask) != 0) target->SetEnabled(true);
  }
  if (mStarted || mask == QEL_LOG_MASK_STATUS) BeginLogging(mask);
}

void QelLogfileCollection::StartActiveLogging() {
  mStarted = true;
  const uint32_t mask = EnabledLogfileSources();
  if (mask != 0) StartLogging(mask);
}

void QelLogfileCollection::StopLogging(uint32_t mask) { SetLoggingStates(mask, 0); }

void QelLogfileCollection::StopLogging() {
  mStarted = false;
  StopLogging(QEL_LOG_MASK_DATA);
  Clear();
}
