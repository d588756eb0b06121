/*
 * Reaches the log-file and playback parts of the API object and copies text out for C callers.
 */
#include "api/exports/file_state.h"

#include <algorithm>
#include <cstring>

#include "api/exports/export_frame.h"

QelLogfileCollection& QelLogfiles() { return QelApi().Logfiles(); }

QelPlaybackSources& QelPlayback() { return QelApi().Playback(); }

void CopyTextOut(char* buffer, uint32_t size, const std::string& text) {
  // With size 8, a 10-character text keeps 7 characters and buffer[7] gets the terminator.
  const size_t n = std::min<size_t>(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}
