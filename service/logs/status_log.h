// The status log (id 4): a text file of one line per device status packet,
// no file header. A line is the milliseconds since the log started, modulo
// 65536, as "%d,", then the device status words as "%04X" (upper-case hex)
// separated by "," and ended by "\n"; no NUL is written.
#pragma once

#include <cstdint>
#include <string>

#include "service/logs/data_log.h"

class QelStatusLog : public QelDataLog {
 public:
  QelStatusLog(QelConfig& config, QelStatusWord& status, const QelTdDataLog& tdLog);

  // Start tick := now (the monotonic clock), then the data log's start.
  void Start();
  // One line of the n / 2 little-endian 16-bit words at data (the stream
  // parser passes the 16 words of the device status block).
  void Write(const uint8_t* data, uint32_t n);

  // The line of the words at a given time since the start.
  static std::string FormatLine(uint64_t elapsedMs, const uint8_t* data, uint32_t n);

 private:
  uint64_t mStartTickMs = 0;
};
