// One data log of a device: its file name and the configuration XML name
// that go into the file header, its log id and status bit, and the open
// file. The FD (id 2) and image (id 16) logs are plain data logs; the TD
// log (id 1) and the status log (id 4) add their own state on top.
//
// Binary logs (TD, FD, image) are the 1024-byte file header, then records,
// each a 16-byte record header and its payload; the status log is text.
//
// Every write happens only while the log's status bit is set and its file
// is open. A write that the file takes short stops the log: the bit clears,
// the file closes, the client sees the bit go, and the service's log gets
// one Error line naming the file and the reason. The binary logs' records
// reach the file through a writer thread of their own (log_file_writer.h),
// so a short write there stops the log at the next write here; stopping a
// log waits until its file holds every byte.
//
// All calls come from the service's worker thread; the status bits live in
// the system status word, whose lock makes them visible to the status
// thread and so to the client.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "common/config/datalog_header.h"
#include "common/runtime/locked_status.h"

class QelConfig;
class QelLogFileWriter;
class QelTdDataLog;

inline constexpr uint32_t QEL_LOG_ID_STATUS = 4;
// The id of a name request that names the configuration XML file.
inline constexpr uint32_t QEL_LOG_ID_XML = 0x4000;

class QelDataLog {
 public:
  // Clears the log's status bit. tdLog is the TD log whose frame count the
  // records are stamped with (the TD log passes itself).
  QelDataLog(uint32_t logId, QelConfig& config, QelStatusWord& status, const QelTdDataLog& tdLog);
  // Stops the log when it is open (the device goes away).
  ~QelDataLog();
  QelDataLog(const QelDataLog&) = delete;
  QelDataLog& operator=(const QelDataLog&) = delete;

  uint32_t LogId() const { return mLogId; }
  // QEL_STATUS_TD_LOGGING, _FD_, _IM_ or _ST_ for ids 1, 2, 16 and 4.
  uint32_t StatusBit() const { return mStatusBit; }
  const std::string& LogfileName() const { return mLogfileName; }
  void SetLogfileName(const std::string& name) { mLogfileName = name; }
  const std::string& XmlFilename() const { return mXmlFilename; }
  void SetXmlFilename(const std::string& name) { mXmlFilename = name; }
  bool IsOpen() const { return mFile != nullptr; }
  // True while the status bit is set and the file is open.
  bool IsLogging() const;

  // Builds the file header from the configuration (its registers are read
  // now), stops the log when it is open, creates the file under the stored
  // name or the first free numbered name, which then replaces the stored
  // name, writes the header (ids other than 4) and sets the status bit.
  // Throws 0x23200423 when the file cannot be created or its header not
  // written; the log is then closed.
  void Start();
  // Clears the status bit, flushes and closes the file.
  void Stop() { Close("StopLogging"); }
  // One record: a record header with the TD frame count and Length n, then
  // the n bytes (FD frame or encoded image).
  void WriteRecord(const uint8_t* data, uint32_t n);

 protected:
  const QelConfig& Config() const { return mConfig; }
  // Writes the bytes; a short write stops the log and answers false.
  bool WriteBytes(const void* data, size_t n);
  // A record header of this log's type.
  bool WriteFrameHeader(uint32_t frameCount, uint32_t length);

 private:
  // The bytes to the binary log's writer, or to the text log's stream;
  // false when the file took fewer.
  bool Put(const void* data, size_t n);
  // Clears the bit (logging the change under the operation's name when the
  // log was open), then flushes and closes the file.
  void Close(const char* operation);
  // "<operation>: Setting|Clearing <bit name>" at level Status.
  void LogBitChange(const char* operation, bool set) const;

  std::string mLogfileName;
  std::string mXmlFilename;
  const QelTdDataLog& mTdLog;
  QelConfig& mConfig;
  QelStatusWord& mStatus;
  uint32_t mLogId;
  uint32_t mStatusBit;
  std::FILE* mFile = nullptr;
  // Binary logs: the records after the file header go through it.
  std::unique_ptr<QelLogFileWriter> mWriter;
};
