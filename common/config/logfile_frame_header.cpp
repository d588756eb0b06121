/*
 * Builds, serializes and parses the header in front of each data-log record, and checks which log
 * a record belongs to. Tags come from the same function as the file header's data type, so the two
 * cannot drift apart.
 */
#include "common/config/logfile_frame_header.h"

#include <cstring>

#include "common/config/datalog_header.h"

TLogfileFrameHeader TLogfileFrameHeader::Make(uint32_t logId, uint32_t frameCount, uint32_t length) {
  TLogfileFrameHeader header{};
  // The record tag is the data type tag of the file header.
  TLogfileDataInfo type;
  type.InstallType(logId);
  std::memcpy(header.HeaderId, type.DataType.data(), sizeof header.HeaderId);
  header.FrameCount = frameCount;
  header.Length = length;
  return header;
}

std::array<uint8_t, TLogfileFrameHeader::kSize> TLogfileFrameHeader::Bytes() const {
  std::array<uint8_t, kSize> bytes{};
  std::memcpy(bytes.data(), HeaderId, sizeof HeaderId);
  for (size_t i = 0; i < 4; ++i) {
    // Low byte first: a Length of 0x1234 puts 34 12 00 00 at bytes 12 to 15.
    bytes[8 + i] = static_cast<uint8_t>(FrameCount >> (8 * i));
    bytes[12 + i] = static_cast<uint8_t>(Length >> (8 * i));
  }
  return bytes;
}

TLogfileFrameHeader TLogfileFrameHeader::FromBytes(const uint8_t* bytes) {
  TLogfileFrameHeader header{};
  std::memcpy(header.HeaderId, bytes, sizeof header.HeaderId);
  for (size_t i = 0; i < 4; ++i) {
    // Widening to uint32_t before the shift keeps a top byte of 0x80 or more from overflowing a
    // signed int.
    header.FrameCount |= uint32_t{bytes[8 + i]} << (8 * i);
    header.Length |= uint32_t{bytes[12 + i]} << (8 * i);
  }
  return header;
}

bool TLogfileFrameHeader::IsOfLog(uint32_t logId) const {
  // The counts are dummies, as only the tag is compared.
  const TLogfileFrameHeader expected = Make(logId, 0, 0);
  // An unknown id has an all-zero tag, which no record of a log carries.
  return expected.HeaderId[0] != '\0' && std::memcmp(HeaderId, expected.HeaderId, 7) == 0;
}
