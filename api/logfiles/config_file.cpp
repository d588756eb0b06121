#include "api/logfiles/config_file.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>

#include "common/config/config_collection.h"
#include "common/runtime/log.h"
#include "common/runtime/qel_error_codes.h"
#include "platform/paths/qel_paths.h"

namespace {

// The rights fopen(3) gives a new file (less the umask): the file is the
// application's, as any file it writes itself.
constexpr int kFileMode = 0666;

// Every failure is the configuration file's, a link in the way (ELOOP)
// included: the file cannot be made there.
[[noreturn]] void SaveFailed(int error) {
  LogErrorMessageSystem("Unable to save config file.", static_cast<uint32_t>(error));
  QelThrow(QEL_ERR_UNABLE_TO_OPEN_CONFIG);
}

}  // namespace

void QelSaveConfigFile(const QelConfigCollection& config, const std::string& path) {
  const std::string text = config.ToXml();
  std::string hostPath;
  if (!QelTryMapCallerPath(path, &hostPath)) SaveFailed(EINVAL);
  // Never through a link (below the root, however the path spells it, in no
  // folder of the path, else at the name itself), and never waiting on a
  // FIFO: only a regular file takes the text.
  std::FILE* file = QelFdOpen(
      QelKeepRegularFile(QelOpenNoFollow(hostPath, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK, kFileMode)), "wb");
  if (file == nullptr) SaveFailed(errno);
  const size_t written = std::fwrite(text.data(), 1, text.size(), file);
  const int writeError = written == text.size() ? 0 : (errno != 0 ? errno : EIO);
  const bool closed = std::fclose(file) == 0;
  if (writeError != 0) SaveFailed(writeError);
  if (!closed) SaveFailed(errno != 0 ? errno : EIO);
}

std::string QelReadConfigFile(const std::string& path) {
  std::string hostPath;
  if (!QelTryMapCallerPath(path, &hostPath)) QelThrow(QEL_ERR_UNABLE_TO_OPEN_CONFIG);
  // A FIFO or a device is refused at once instead of read without end, and
  // below the root nothing is read through a link.
  std::FILE* file = QelFdOpen(QelOpenRegularForReading(hostPath), "rb");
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
