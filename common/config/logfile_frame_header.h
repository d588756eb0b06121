// The 16-byte record header that precedes every record of a TD, FD or image
// data-log file: the record's type tag ("_ORVMIC", "_ORVFFT" or "_ORVIMG"
// and a NUL), the TD frame count when the header was written, and the
// number of payload bytes that follow. Little-endian. The service writes
// the records; the client library reads them back for playback.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct TLogfileFrameHeader {
  char HeaderId[8];
  uint32_t FrameCount;
  uint32_t Length;

  static constexpr size_t kSize = 16;

  // The header of a record of the given log id (1 TD, 2 FD, 16 image; any
  // other id gives an all-zero tag).
  static TLogfileFrameHeader Make(uint32_t logId, uint32_t frameCount, uint32_t length);
  // The 16 file bytes, little-endian whatever the host's byte order.
  std::array<uint8_t, kSize> Bytes() const;
  // The header of 16 file bytes.
  static TLogfileFrameHeader FromBytes(const uint8_t* bytes);
  // True when the first 7 characters of the tag are those of the log id's
  // records (1 TD, 2 FD, 16 image).
  bool IsOfLog(uint32_t logId) const;
};
static_assert(sizeof(TLogfileFrameHeader) == TLogfileFrameHeader::kSize, "record header is 16 bytes");
