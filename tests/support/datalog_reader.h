// Reads a TD, FD or image data-log file as its format stands, independently
// of the writer: the 1024-byte file header, then records of a 16-byte
// header (8-byte type tag, frame count, payload length, little-endian) and
// their payload. A file may end inside its last record (a bare header, or
// a payload cut short when the log stopped); that record is kept, marked
// not whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DatalogRecord {
  std::string tag;  // the type tag up to its NUL: "_ORVMIC", "_ORVFFT", "_ORVIMG"
  uint32_t frameCount = 0;
  uint32_t length = 0;
  std::string payload;  // the bytes present: length of them when whole
  bool whole = true;
};

struct DatalogFile {
  // False when the file could not be read or is shorter than its header;
  // error then says why.
  bool ok = false;
  std::string error;
  std::string header;  // the 1024 header bytes
  std::vector<DatalogRecord> records;
  // Bytes after the last whole record that do not make a record header.
  std::string trailing;

  uint32_t HeaderWord(size_t offset) const;
  // A zero-padded text field of the header, up to its first NUL.
  std::string HeaderText(size_t offset, size_t size) const;
  std::string Magic() const { return HeaderText(0, 8); }
  std::string DataType() const { return HeaderText(128, 8); }
  std::string LogfilePath() const { return HeaderText(512, 256); }
  std::string XmlFilename() const { return HeaderText(768, 256); }
};

inline constexpr size_t kDatalogHeaderBytes = 1024;
inline constexpr size_t kDatalogRecordHeaderBytes = 16;

DatalogFile ParseDatalog(const std::string& bytes);
DatalogFile ReadDatalogFile(const std::string& path);
