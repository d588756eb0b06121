#include "api/exports/file_state.h"

#include <algorithm>
#include <cstring>

#include "api/exports/export_frame.h"
#include "common/config/config_collection.h"

QelConfigCollection& QelLogfileConfig() {
  // One device, active: the library addresses device 0 only.
  static QelConfigCollection config;
  static const bool ready = [] {
    config.SetNumDevices(1);
    config.SetActiveDevice(0);
    return true;
  }();
  (void)ready;
  return config;
}

QelLogfileCollection& QelLogfiles() {
  static QelLogfileCollection logfiles(QelApi().Link(), QelLogfileConfig());
  return logfiles;
}

QelPlaybackSources& QelPlayback() {
  static QelPlaybackSources sources;
  return sources;
}

void CopyTextOut(char* buffer, uint32_t size, const std::string& text) {
  const size_t n = std::min<size_t>(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}
