/*
 * Turns each status packet into one text line for the base data log. Start takes the tick from
 * which Write counts the elapsed time.
 */
#include "service/logs/status_log.h"

#include <cstdio>

#include "common/runtime/qel_time.h"

QelStatusLog::QelStatusLog(QelConfig& config, QelStatusWord& status, const QelTdDataLog& tdLog)
    : QelDataLog(QEL_LOG_ID_STATUS, config, status, tdLog) {}

void QelStatusLog::Start() {
  mStartTickMs = GetTickCount64Ms();
  QelDataLog::Start();
}

void QelStatusLog::Write(const uint8_t* data, uint32_t n) {
  if (!IsLogging()) return;
  const std::string line = FormatLine(GetTickCount64Ms() - mStartTickMs, data, n);
  WriteBytes(line.data(), line.size());
}

std::string QelStatusLog::FormatLine(uint64_t elapsedMs, const uint8_t* data, uint32_t n) {
  // An odd last byte is dropped: n = 5 gives two words.
  const uint32_t words = n / 2;
  std::string line;
  line.reserve(8 + 5 * words);
  char field[16];
  // The 16-bit cast makes the time wrap: 65541 ms is written as "5,".
  std::snprintf(field, sizeof field, "%u,", static_cast<unsigned>(static_cast<uint16_t>(elapsedMs)));
  line += field;
  for (uint32_t i = 0; i < words; ++i) {
    const unsigned word = data[2 * i] | (unsigned{data[2 * i + 1]} << 8);
    std::snprintf(field, sizeof field, i == 0 ? "%04X" : ",%04X", word);
    line += field;
  }
  line += '\n';
  return line;
}
