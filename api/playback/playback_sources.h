// QelPlaybackSources: recorded data-log files standing in for the device.
// Three sources, TD (id 1), FD (id 2) and image (id 16), each an open file
// and the path as the application gave it (a drive-form path is mapped, any
// other is the application's own).
//
// A file is the 1024-byte file header, skipped unread, then records: a
// 16-byte record header (tag, TD frame count, payload length) and its
// payload. Frames are copied across record boundaries; the current frame
// count follows the record headers of the TD file (of the FD file while no
// TD source is set) and decides which image the image source delivers.
//
// A file is input from outside: every read is bounded by the room left in
// the caller's buffer, whatever a record's length says.
#pragma once

#include <cstdint>
#include <string>

#include "api/playback/playback_file.h"
#include "common/runtime/qel_error_codes.h"

inline constexpr uint32_t QEL_PLAYBACK_TD = 1;
inline constexpr uint32_t QEL_PLAYBACK_FD = 2;
inline constexpr uint32_t QEL_PLAYBACK_IMAGE = 16;
inline constexpr uint64_t QEL_PLAYBACK_HEADER_BYTES = 1024;

inline constexpr QelErrorCode QEL_ERR_SOURCE_SEEK = 0x23210427;
inline constexpr QelErrorCode QEL_ERR_SOURCE_RECORD = 0x23220427;
inline constexpr QelErrorCode QEL_ERR_SOURCE_IMAGE_SIZE = 0x23270411;
inline constexpr QelErrorCode QEL_ERR_SOURCE_ID = 0x23201003;

class QelPlaybackSources {
 public:
  QelPlaybackSources() = default;
  QelPlaybackSources(const QelPlaybackSources&) = delete;
  QelPlaybackSources& operator=(const QelPlaybackSources&) = delete;

  // Opens the file as the source of stream id and reads its first record
  // header, which must be of that stream (0x23200427 otherwise, also when
  // the file cannot be opened, a symbolic link below the root stands in its
  // way, or its path text names no file, such as a ".." component in the
  // drive form; 0x23210427 when the file header
  // cannot be skipped). set := 1 on success. On any failure the stream has
  // no source afterwards. An id other than 1, 2, 16: 0x23201003.
  void SetSourceFile(uint32_t id, const std::string& path, uint32_t* set);
  // The stored path ("" for none); inUse := whether the source is open.
  std::string GetSourceFile(uint32_t id, uint32_t* inUse) const;
  void CloseSourceFiles();
  // A TD or FD source is set: the device is replaced.
  bool SourceFileActive() const { return mTd.file.IsOpen() || mFd.file.IsOpen(); }
  // An image source feeds the frame-synchronised image reads.
  bool ImageSourceActive() const { return mImage.file.IsOpen(); }
  // Bytes left in the stream's file, record headers ahead included; 0
  // without a source.
  uint64_t SourceBytesAvail(uint32_t id) const;
  // Copies up to frames x frameBytes payload bytes of channel 1 or 2 into
  // the buffer; bytes := what was copied (0 without a source or at the end
  // of its file). The caller reports bytes / frameBytes frames.
  void ReadDataFile(uint32_t channel, uint8_t* buffer, uint32_t frames, uint32_t frameBytes, uint64_t* bytes);
  // Copies n payload bytes of stream 1 or 2 across records. Returns n, or
  // fewer when the file ends (inside a record, or cleanly where a record
  // header would follow); a record header cut short fails with 0x23220427.
  uint64_t ReadSourceBuffer(uint32_t id, uint8_t* buffer, uint64_t n);
  // Reads the next record header of the stream's file (0x23200427 when it
  // is missing or of another stream).
  void ReadFrameHeader(uint32_t id);
  // The image whose record frame count is the first at or above the current
  // frame count; delivered again while the count has not passed it.
  // imageRead := its bytes. An image larger than size fails with 0x23270411;
  // running out of images with 0x23200427. Nothing without an image source.
  void ReadImageFile(uint8_t* buffer, uint32_t size, uint32_t* imageRead);

  uint32_t FrameCount() const { return mFrameCount; }

 private:
  struct Source {
    QelPlaybackFile file;
    std::string path;
    uint32_t remaining = 0;  // payload bytes of the current record not yet read
    void Close() {
      file.Close();
      path.clear();
      remaining = 0;
    }
  };
  Source& SourceOf(uint32_t id, const char* operation);
  const Source& SourceOf(uint32_t id, const char* operation) const;

  Source mTd;
  Source mFd;
  Source mImage;
  uint32_t mFrameCount = 0;
  // The current image record: its length, frame count and the file offset
  // of its payload. Image reads seek from that offset, so a damaged record
  // header after it (cut short, or of another kind) fails every read that
  // needs it, and the current image stays deliverable.
  uint32_t mImageLength = 0;
  uint32_t mImageFrameCount = 0;
  uint64_t mImagePayloadAt = 0;
};
