/*
 * Wraps one stdio stream whose null pointer means no file: Open replaces it, Close clears it, and
 * seeks, reads and position queries then answer false or 0.
 */
#include "api/playback/playback_file.h"

#include <sys/stat.h>
#include <sys/types.h>

#include "platform/paths/qel_paths.h"

void QelPlaybackFile::Close() {
  if (mFile != nullptr) std::fclose(mFile);
  // Cleared so that a later Close, such as the destructor's, does not close the same stream twice.
  mFile = nullptr;
}

bool QelPlaybackFile::Open(const std::string& hostPath) {
  Close();
  // A FIFO would hold the open until a writer came, for good when none does:
  // only a regular file is taken.
  mFile = QelFdOpen(QelOpenRegularForReading(hostPath), "rb");
  return mFile != nullptr;
}

bool QelPlaybackFile::SeekTo(uint64_t offset) {
  // A larger offset would turn negative in the cast to off_t.
  if (mFile == nullptr || offset > static_cast<uint64_t>(INT64_MAX)) return false;
  // A successful seek also clears the end-of-file mark, so AtEnd is false until a read meets the
  // end again.
  return ::fseeko(mFile, static_cast<off_t>(offset), SEEK_SET) == 0;
}

size_t QelPlaybackFile::Read(void* buffer, size_t n) {
  if (mFile == nullptr || n == 0) return 0;
  return std::fread(buffer, 1, n, mFile);
}

uint64_t QelPlaybackFile::Position() const {
  if (mFile == nullptr) return 0;
  const off_t position = ::ftello(mFile);
  return position < 0 ? 0 : static_cast<uint64_t>(position);
}

uint64_t QelPlaybackFile::BytesLeft() const {
  if (mFile == nullptr) return 0;
  struct stat st {};
  const off_t position = ::ftello(mFile);
  // A seek may have gone past the end: position 1024 in a 1000-byte file gives 0 here, where the
  // unsigned result of -24 would be huge.
  if (position < 0 || ::fstat(::fileno(mFile), &st) != 0 || st.st_size <= position) return 0;
  return static_cast<uint64_t>(st.st_size - position);
}
