// QelApiInterface: the playback sources as frame reading sees them. While a
// TD or FD data-log file is set, reads, frame counts and the synchronised
// image come from the files instead of the service.
#include <algorithm>
#include <cstdint>

#include "api/exports/api_interface.h"

bool QelApiInterface::SourceFileActive() const { return mPlayback.SourceFileActive(); }

bool QelApiInterface::ImageSourceActive() const { return mPlayback.ImageSourceActive(); }

uint32_t QelApiInterface::SourceBytesAvail(uint32_t id) {
  // Frame counts are 32-bit: a file holding more than 4 GB left reports
  // the most a count can say.
  return static_cast<uint32_t>(std::min<uint64_t>(mPlayback.SourceBytesAvail(id), UINT32_MAX));
}

void QelApiInterface::ReadDataFile(uint32_t channel, uint8_t* buffer, uint32_t frames, uint32_t frameBytes,
                                   uint32_t* bytes) {
  uint64_t read = 0;
  mPlayback.ReadDataFile(channel, buffer, frames, frameBytes, &read);
  *bytes = static_cast<uint32_t>(std::min<uint64_t>(read, UINT32_MAX));
}

void QelApiInterface::ReadImageFile(uint8_t* buffer, uint32_t size, uint32_t* imageRead) {
  mPlayback.ReadImageFile(buffer, size, imageRead);
}
