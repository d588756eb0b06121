#include "api/playback/playback_sources.h"

#include <algorithm>
#include <cstring>

#include "common/config/logfile_frame_header.h"
#include "common/runtime/log.h"
#include "platform/paths/qel_paths.h"

namespace {

[[noreturn]] void UnknownId(const char* operation, uint32_t id) {
  LogErrorMessage(operation, id);
  QelThrow(QEL_ERR_SOURCE_ID);
}

}  // namespace

QelPlaybackSources::Source& QelPlaybackSources::SourceOf(uint32_t id, const char* operation) {
  return const_cast<Source&>(static_cast<const QelPlaybackSources*>(this)->SourceOf(id, operation));
}

const QelPlaybackSources::Source& QelPlaybackSources::SourceOf(uint32_t id, const char* operation) const {
  switch (id) {
    case QEL_PLAYBACK_TD:
      return mTd;
    case QEL_PLAYBACK_FD:
      return mFd;
    case QEL_PLAYBACK_IMAGE:
      return mImage;
    default:
      UnknownId(operation, id);
  }
}

void QelPlaybackSources::SetSourceFile(uint32_t id, const std::string& path, uint32_t* set) {
  *set = 0;
  Source& source = SourceOf(id, "QelApiInterface::SetSourceFile: type = ");
  source.Close();
  try {
    // A path text that names no file (a ".." component in the drive form, a
    // control character) is a file that cannot be opened like any other.
    std::string hostPath;
    if (!QelTryMapCallerPath(path, &hostPath) || !source.file.Open(hostPath)) QelThrow(QEL_ERR_BAD_SOURCE_FILE);
    // Past the end succeeds here; a file shorter than its header then fails
    // at the record header.
    if (!source.file.SeekTo(QEL_PLAYBACK_HEADER_BYTES)) QelThrow(QEL_ERR_SOURCE_SEEK);
    ReadFrameHeader(id);
  } catch (...) {
    source.Close();
    throw;
  }
  source.path = path;
  *set = 1;
}

std::string QelPlaybackSources::GetSourceFile(uint32_t id, uint32_t* inUse) const {
  const Source& source = SourceOf(id, "QelApiInterface::GetSourceFile: type = ");
  *inUse = source.file.IsOpen() ? 1 : 0;
  return source.path;
}

void QelPlaybackSources::CloseSourceFiles() {
  mTd.Close();
  mFd.Close();
  mImage.Close();
}

uint64_t QelPlaybackSources::SourceBytesAvail(uint32_t id) const {
  return SourceOf(id, "QelApiInterface::SourceBytesAvail: type = ").file.BytesLeft();
}

void QelPlaybackSources::ReadFrameHeader(uint32_t id) {
  Source& source = SourceOf(id, "QelApiInterface::ReadFrameHeader: ch ID = ");
  uint8_t bytes[TLogfileFrameHeader::kSize];
  if (source.file.Read(bytes, sizeof bytes) != sizeof bytes) QelThrow(QEL_ERR_BAD_SOURCE_FILE);
  const TLogfileFrameHeader header = TLogfileFrameHeader::FromBytes(bytes);
  if (!header.IsOfLog(id)) QelThrow(QEL_ERR_BAD_SOURCE_FILE);
  if (id == QEL_PLAYBACK_IMAGE) {
    mImageLength = header.Length;
    mImageFrameCount = header.FrameCount;
    mImagePayloadAt = source.file.Position();
    return;
  }
  source.remaining = header.Length;
  if (id == QEL_PLAYBACK_TD || !mTd.file.IsOpen()) mFrameCount = header.FrameCount;
}

void QelPlaybackSources::ReadDataFile(uint32_t channel, uint8_t* buffer, uint32_t frames, uint32_t frameBytes,
                                      uint64_t* bytes) {
  *bytes = 0;
  if (channel != QEL_PLAYBACK_TD && channel != QEL_PLAYBACK_FD) {
    UnknownId("QelApiInterface::ReadDataFile: ch ID = ", channel);
  }
  const Source& source = channel == QEL_PLAYBACK_TD ? mTd : mFd;
  if (!source.file.IsOpen() || source.file.AtEnd()) return;
  *bytes = ReadSourceBuffer(channel, buffer, uint64_t{frames} * frameBytes);
}

uint64_t QelPlaybackSources::ReadSourceBuffer(uint32_t id, uint8_t* buffer, uint64_t n) {
  Source& source = SourceOf(id, "QelApiInterface::ReadSourceBuffer: ch ID = ");
  uint64_t copied = 0;
  while (copied < n) {
    if (source.remaining == 0) {
      uint8_t bytes[TLogfileFrameHeader::kSize];
      const size_t got = source.file.Read(bytes, sizeof bytes);
      // The file ends cleanly where the next record would start: the frames
      // before it are whole and are delivered.
      if (got == 0 && source.file.AtEnd()) return copied;
      if (got != sizeof bytes) QelThrow(QEL_ERR_SOURCE_RECORD);
      const TLogfileFrameHeader header = TLogfileFrameHeader::FromBytes(bytes);
      source.remaining = header.Length;
      if (id == QEL_PLAYBACK_TD || !mTd.file.IsOpen()) mFrameCount = header.FrameCount;
      continue;
    }
    // Bounded by the room left in the caller's buffer, never by the record
    // length alone.
    const uint64_t want = std::min<uint64_t>(n - copied, source.remaining);
    const size_t got = source.file.Read(buffer + copied, static_cast<size_t>(want));
    copied += got;
    source.remaining -= static_cast<uint32_t>(got);
    if (got < want) break;  // the file ends inside a record
  }
  return copied;
}

void QelPlaybackSources::ReadImageFile(uint8_t* buffer, uint32_t size, uint32_t* imageRead) {
  if (!mImage.file.IsOpen()) return;
  // Catch up with the TD data: skip images recorded before the current
  // frame count. A header that cannot be read leaves the current image.
  while (mFrameCount > mImageFrameCount) {
    if (!mImage.file.SeekTo(mImagePayloadAt + mImageLength)) QelThrow(QEL_ERR_BAD_SOURCE_FILE);
    ReadFrameHeader(QEL_PLAYBACK_IMAGE);
  }
  // The TD data has not reached the next image yet: the same image again.
  if (!mImage.file.SeekTo(mImagePayloadAt)) QelThrow(QEL_ERR_BAD_SOURCE_FILE);
  if (mImageLength > size) QelThrow(QEL_ERR_SOURCE_IMAGE_SIZE);
  // A file cut inside the image delivers only the bytes it holds.
  *imageRead = static_cast<uint32_t>(mImage.file.Read(buffer, mImageLength));
}
