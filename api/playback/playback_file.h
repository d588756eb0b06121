// QelPlaybackFile: one recorded data-log file opened for binary reading,
// with 64-bit offsets (a TD log passes 2 GiB within about a minute).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class QelPlaybackFile {
 public:
  QelPlaybackFile() = default;
  ~QelPlaybackFile() { Close(); }
  QelPlaybackFile(const QelPlaybackFile&) = delete;
  QelPlaybackFile& operator=(const QelPlaybackFile&) = delete;

  // False when the file cannot be opened or is no regular file (any file
  // open before is closed). Links are followed outside the root, never
  // below it (QelOpenRegularForReading).
  bool Open(const std::string& hostPath);
  void Close();
  bool IsOpen() const { return mFile != nullptr; }
  // Moves to an absolute offset; false on failure. A position past the end
  // is allowed (the next read finds the end).
  bool SeekTo(uint64_t offset);
  // Reads up to n bytes and returns how many came.
  size_t Read(void* buffer, size_t n);
  // True once a read met the end of the file.
  bool AtEnd() const { return mFile != nullptr && std::feof(mFile) != 0; }
  // The current offset (0 without a file).
  uint64_t Position() const;
  // File size less the current position, at least 0.
  uint64_t BytesLeft() const;

 private:
  std::FILE* mFile = nullptr;
};
