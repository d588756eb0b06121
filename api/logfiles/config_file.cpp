#include "api/logfiles/config_file.h"

#include <cerrno>
#include <cstdio>

#include "common/config/config_collection.h"
#include "common/runtime/log.h"
#include "common/runtime/qel_error_codes.h"
#include "platform/paths/qel_paths.h"

namespace {

[[noreturn]] void SaveFailed(int error) {
  LogErrorMessageSystem("Unable to save config file.", static_cast<uint32_t>(error));
  QelThrow(QEL_ERR_UNABLE_TO_OPEN_CONFIG);
}

}  // namespace

void QelSaveConfigFile(const QelConfigCollection& config, const std::string& path) {
  const std::string text = config.ToXml();
  const std::string hostPath = QelMapCallerPath(path);
  std::FILE* file = std::fopen(hostPath.c_str(), "wb");
  if (file == nullptr) SaveFailed(errno);
  const size_t written = std::fwrite(text.data(), 1, text.size(), file);
  const int writeError = written == text.size() ? 0 : (errno != 0 ? errno : EIO);
  const bool closed = std::fclose(file) == 0;
  if (writeError != 0) SaveFailed(writeError);
  if (!closed) SaveFailed(errno != 0 ? errno : EIO);
}

std::string QelReadConfigFile(const std::string& path) {
  const std::string hostPath = QelMapCallerPath(path);
  std::FILE* file = std::fopen(hostPath.c_str(), "rb");
  if (file == nullptr) QelThrow(QEL_ERR_UNABLE_TO_OPEN_CONFIG);
  std::string text;
  char chunk[65536];
  bool failed = false;
  for (;;) {
    const size_t n = std::fread(chunk, 1, sizeof chunk, file);
    text.append(chunk, n);
    if (text.size() > QEL_MAX_CONFIG_FILE_BYTES) {
      failed = true;
      break;
    }
    if (n < sizeof chunk) {
      failed = std::ferror(file) != 0;
      break;
    }
  }
  std::fclose(file);
  if (failed) QelThrow(QEL_ERR_UNABLE_TO_OPEN_CONFIG);
  return text;
}
