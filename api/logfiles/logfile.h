// QelLogfile: one logging target of the client library (TD, FD, image or
// status data log, or the configuration XML file written beside them): its
// file path, the suffix and extension of its default name, whether logging
// was requested (enabled) and whether the service was asked to log it
// (active). Its source mask is its log kind in the service's
// UPDATE_FILENAME, START_LOGGING and STOP_LOGGING requests.
//
// The library's flags alone can be stale: the service stops the TD, FD and
// image logs by itself when acquisition stops, and a restarted service logs
// nothing. So a target is also stopped while the service's status word shows
// its logging bit, and started while that bit is clear, whatever the flags say.
#pragma once

#include <cstdint>
#include <string>

class QelDllServiceInterface;

class QelLogfile {
 public:
  // Unnamed, extension ".log", no suffix, both flags false, mask 0.
  explicit QelLogfile(QelDllServiceInterface& link) : mLink(link) {}
  QelLogfile(const QelLogfile&) = delete;
  QelLogfile& operator=(const QelLogfile&) = delete;

  void Initialize(uint32_t mask, std::string suffix, std::string extension);
  // Forgets the name and both flags; nothing is sent.
  void Clear();
  bool HasPath() const { return !mPath.empty(); }
  // path := base + suffix + extension.
  void CreatePath(const std::string& base) { mPath = DefaultPath(base); }
  std::string DefaultPath(const std::string& base) const { return base + mSuffix + mExtension; }
  // State 1 starts the target in the service, any other value stops it (see
  // above for when a request goes out); then enabled and active follow.
  void SetLoggingState(uint32_t state);
  // UPDATE_FILENAME with the mask as log kind and the path as name.
  void UpdateFilename();

  const std::string& Path() const { return mPath; }
  void SetPath(std::string path) { mPath = std::move(path); }
  const std::string& Suffix() const { return mSuffix; }
  const std::string& Extension() const { return mExtension; }
  bool IsEnabled() const { return mEnabled; }
  void SetEnabled(bool on) { mEnabled = on; }
  bool IsActive() const { return mActive; }
  uint32_t SourceMask() const { return mSourceMask; }

 private:
  // True while the service reports this target's log open.
  bool ServiceLogging() const;

  QelDllServiceInterface& mLink;
  std::string mPath;
  std::string mSuffix;
  std::string mExtension = ".log";
  bool mEnabled = false;
  bool mActive = false;
  uint32_t mSourceMask = 0;
};
