/*
 * Builds a record header and lays it out as file bytes. Make takes the tag from the data type of
 * the log id, and Bytes writes the fields in file order.
 */
#include "service/logs/logfile_frame_header.h"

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
    // Shifting fixes the byte order: a Length of 0x1234 is stored as 34 12 00 00.
    bytes[8 + i] = static_cast<uint8_t>(FrameCount >> (8 * i));
    bytes[12 + i] = static_cast<uint8_t>(Length >> (8 * i));
  }
  return bytes;
}
