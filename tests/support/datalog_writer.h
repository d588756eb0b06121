// Writes TD, FD and image data-log files as the service lays them out, from
// the same layout definitions: a 1024-byte file header (built from a default
// configuration), then records of a 16-byte record header and a payload.
// Beyond whole records it writes what a log can end with or what a damaged
// file holds: a bare record header (a TD log stopped at a frame end), a
// payload cut short, a header cut short, a record that claims another
// length than it carries, or a record of another log's kind.
#pragma once

#include <cstdint>
#include <string>

class DatalogWriter {
 public:
  // A file of log id 1 (TD), 2 (FD) or 16 (image).
  explicit DatalogWriter(uint32_t logId);

  // One whole record: header with Length = payload size, then the payload.
  DatalogWriter& Record(uint32_t frameCount, const std::string& payload);
  // A record header of another log's kind, with its payload.
  DatalogWriter& RecordOf(uint32_t logId, uint32_t frameCount, const std::string& payload);
  // A record header claiming `length` bytes, followed by `payload` (which
  // may be shorter or empty: the file then ends inside the record).
  DatalogWriter& Claimed(uint32_t frameCount, uint32_t length, const std::string& payload);
  // The first `bytes` bytes of a record header (a header cut short).
  DatalogWriter& CutHeader(uint32_t frameCount, uint32_t length, size_t bytes);
  // Drops the last n bytes written.
  DatalogWriter& Cut(size_t n);

  const std::string& Bytes() const { return mBytes; }
  // Writes the file; false when it cannot be written.
  bool Save(const std::string& path) const;

 private:
  uint32_t mLogId;
  std::string mBytes;
};

// A payload of n bytes that differs from record to record (index).
std::string DatalogPayload(uint32_t index, uint32_t n);
