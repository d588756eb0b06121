/*
 * Parses a data-log file held in memory into its header and records, and reads the file from disk
 * first when given a path. ParseDatalog walks forward with one offset that never passes the end. A
 * file cut short after its header still parses, with its last record marked or its leftover bytes
 * kept.
 */
#include "tests/support/datalog_reader.h"

#include <fstream>
#include <iterator>

namespace {

// The cast to uint8_t stops bytes from 0x80 up from being sign-extended; 00 04 00 00 gives 1024.
// The caller ensures that four bytes are there.
uint32_t WordAt(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + i])) << (8 * i);
  return value;
}

std::string TextAt(const std::string& bytes, size_t offset, size_t size) {
  std::string text = bytes.substr(offset, size);
  const size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return text;
}

}  // namespace

uint32_t DatalogFile::HeaderWord(size_t offset) const { return WordAt(header, offset); }

std::string DatalogFile::HeaderText(size_t offset, size_t size) const { return TextAt(header, offset, size); }

DatalogFile ParseDatalog(const std::string& bytes) {
  DatalogFile file;
  if (bytes.size() < kDatalogHeaderBytes) {
    file.error = "file of " + std::to_string(bytes.size()) + " bytes has no whole file header";
    return file;
  }
  file.ok = true;
  file.header = bytes.substr(0, kDatalogHeaderBytes);
  size_t at = kDatalogHeaderBytes;
  while (bytes.size() - at >= kDatalogRecordHeaderBytes) {
    DatalogRecord record;
    record.tag = TextAt(bytes, at, 8);
    record.frameCount = WordAt(bytes, at + 8);
    record.length = WordAt(bytes, at + 12);
    at += kDatalogRecordHeaderBytes;
    const size_t available = bytes.size() - at;
    // With length 100 and 40 bytes left, the payload is those 40 bytes and the loop ends.
    record.whole = available >= record.length;
    record.payload = bytes.substr(at, record.whole ? record.length : available);
    at += record.payload.size();
    file.records.push_back(std::move(record));
  }
  file.trailing = bytes.substr(at);
  return file;
}

DatalogFile ReadDatalogFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    DatalogFile file;
    file.error = "cannot open " + path;
    return file;
  }
  return ParseDatalog(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}
