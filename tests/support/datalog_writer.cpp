/*
 * Builds a data-log file in memory, starting with a packed file header, and saves it on request.
 * The record methods append to one byte string and return the writer, so calls can be chained;
 * their order is the order in the file. Nothing checks that the result is well formed, so damaged
 * files can be made too.
 */
#include "tests/support/datalog_writer.h"

#include <algorithm>
#include <fstream>

#include "common/config/datalog_header.h"
#include "common/config/logfile_frame_header.h"
#include "common/config/qel_config.h"

DatalogWriter::DatalogWriter(uint32_t logId) : mLogId(logId) {
  QelConfig config;
  QelDatalogFileHeader header(config);
  header.InitializeFile(logId, "C:\\Data\\Orvane\\test\\test.log");
  header.Pack();
  mBytes.assign(reinterpret_cast<const char*>(header.Image().data()), header.Image().size());
}

DatalogWriter& DatalogWriter::Record(uint32_t frameCount, const std::string& payload) {
  return RecordOf(mLogId, frameCount, payload);
}

DatalogWriter& DatalogWriter::RecordOf(uint32_t logId, uint32_t frameCount, const std::string& payload) {
  const auto bytes = TLogfileFrameHeader::Make(logId, frameCount, static_cast<uint32_t>(payload.size())).Bytes();
  mBytes.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  mBytes += payload;
  return *this;
}

// Claimed(1, 100, p) with a p of 40 bytes makes a record that ends 60 bytes early when nothing
// follows it.
DatalogWriter& DatalogWriter::Claimed(uint32_t frameCount, uint32_t length, const std::string& payload) {
  const auto bytes = TLogfileFrameHeader::Make(mLogId, frameCount, length).Bytes();
  mBytes.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  mBytes += payload;
  return *this;
}

DatalogWriter& DatalogWriter::CutHeader(uint32_t frameCount, uint32_t length, size_t bytes) {
  const auto header = TLogfileFrameHeader::Make(mLogId, frameCount, length).Bytes();
  mBytes.append(reinterpret_cast<const char*>(header.data()), std::min(bytes, header.size()));
  return *this;
}

DatalogWriter& DatalogWriter::Cut(size_t n) {
  // Cutting more than is there leaves an empty file instead of wrapping the unsigned size.
  mBytes.resize(mBytes.size() > n ? mBytes.size() - n : 0);
  return *this;
}

bool DatalogWriter::Save(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(mBytes.data(), static_cast<std::streamsize>(mBytes.size()));
  return static_cast<bool>(out);
}

std::string DatalogPayload(uint32_t index, uint32_t n) {
  std::string payload(n, '\0');
  // Record 1 starts 31, 32, 33; values wrap at 256, so contents repeat for indices 256 apart.
  for (uint32_t i = 0; i < n; ++i) payload[i] = static_cast<char>((index * 31 + i) & 0xFF);
  return payload;
}
