// The 16-byte record header that precedes every record of a TD, FD or image
// data-log file: the record's type tag ("_ORVMIC", "_ORVFFT" or "_ORVIMG"
// and a NUL), the TD frame count when the header was written, and the
// number of payload bytes that follow. Little-endian.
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
};
static_assert(sizeof(TLogfileFrameHeader) == TLogfileFrameHeader::kSize, "record header is 16 bytes");
