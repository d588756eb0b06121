#include "service/logs/data_log.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>

#include "common/config/qel_config.h"
#include "common/runtime/error_messages.h"
#include "common/runtime/log.h"
#include "common/runtime/status_bits.h"
#include "common/config/logfile_frame_header.h"
#include "service/logs/log_file_writer.h"
#include "service/logs/td_data_log.h"
#include "service/logs/unique_logfile.h"

namespace {

struct LogBit {
  uint32_t logId;
  uint32_t bit;
  const char* name;
};

constexpr LogBit kLogBits[] = {
    {QEL_LOG_ID_TD, QEL_STATUS_TD_LOGGING, "QEL_STATUS_TD_LOGGING"},
    {QEL_LOG_ID_FD, QEL_STATUS_FD_LOGGING, "QEL_STATUS_FD_LOGGING"},
    {QEL_LOG_ID_IMAGE, QEL_STATUS_IM_LOGGING, "QEL_STATUS_IM_LOGGING"},
    {QEL_LOG_ID_STATUS, QEL_STATUS_ST_LOGGING, "QEL_STATUS_ST_LOGGING"},
};

// The one Error line of a log that stops on a failed write: the file and the
// reason.
void LogWriteFailure(const std::string& name, int error) {
  LogErrorMessage("Data log stopped: unable to write " + name + ": " + QelRuntimeErrorText(error));
}

const LogBit& BitOf(uint32_t logId) {
  for (const LogBit& entry : kLogBits) {
    if (entry.logId == logId) return entry;
  }
  QelThrow(QEL_ERR_INVALID_PARAMETER);
}

}  // namespace

QelDataLog::QelDataLog(uint32_t logId, QelConfig& config, QelStatusWord& status, const QelTdDataLog& tdLog)
    : mTdLog(tdLog), mConfig(config), mStatus(status), mLogId(logId), mStatusBit(BitOf(logId).bit) {
  LogBitChange("DataLog ctor", false);
  mStatus.ClearBits(mStatusBit);
}

QelDataLog::~QelDataLog() { Close("DataLog dtor"); }

bool QelDataLog::IsLogging() const { return mFile != nullptr && mStatus.IsBitSet(mStatusBit); }

void QelDataLog::Start() {
  const bool binary = mLogId != QEL_LOG_ID_STATUS;
  QelDatalogFileHeader header(mConfig);
  Close("StartLogging");
  QelCreatedLogfile created = QelCreateLogfile(mLogfileName);
  mFile = created.file;
  mLogfileName = std::move(created.name);
  header.SetXmlName(mXmlFilename);
  if (binary) {
    header.InitializeFile(mLogId, mLogfileName);
    try {
      header.Write(mFile);  // flushed to the file
    } catch (...) {
      std::fclose(mFile);
      mFile = nullptr;
      throw;
    }
    // Records come a sample packet (about 4 KB) at a time, up to 100 MB/s of
    // TD and FD together: they go through the log's writer, in 1 MiB writes
    // on a thread of their own (see log_file_writer.h).
    try {
      mWriter = std::make_unique<QelLogFileWriter>(::fileno(mFile));
    } catch (const std::system_error&) {
      std::fclose(mFile);
      mFile = nullptr;
      QelThrow(QEL_ERR_UNABLE_TO_OPEN_LOGFILE);
    }
  }
  LogBitChange("StartLogging", true);
  mStatus.SetBits(mStatusBit);
}

void QelDataLog::WriteRecord(const uint8_t* data, uint32_t n) {
  if (!IsLogging()) return;
  if (WriteFrameHeader(mTdLog.FrameCount(), n)) WriteBytes(data, n);
}

bool QelDataLog::WriteBytes(const void* data, size_t n) {
  if (Put(data, n)) return true;
  // A full disk, a file-size limit: the log stops. The status bit alone
  // would tell the client, not whoever reads the service's log, which file
  // stopped and why.
  LogWriteFailure(mLogfileName, mWriter ? mWriter->Error() : errno);
  Close("Write");
  return false;
}

bool QelDataLog::Put(const void* data, size_t n) {
  if (mWriter) return mWriter->Append(data, n);
  return std::fwrite(data, 1, n, mFile) == n;
}

bool QelDataLog::WriteFrameHeader(uint32_t frameCount, uint32_t length) {
  const auto bytes = TLogfileFrameHeader::Make(mLogId, frameCount, length).Bytes();
  return WriteBytes(bytes.data(), bytes.size());
}

void QelDataLog::Close(const char* operation) {
  if (mFile == nullptr) return;
  LogBitChange(operation, false);
  mStatus.ClearBits(mStatusBit);
  // A failing flush at the close loses the buffered tail as a short write
  // would, and is reported as one (after a failed write, once is enough).
  // The writer is done with the file before it closes.
  const bool writeFailed = std::string_view(operation) == "Write";
  int error = 0;
  if (mWriter) {
    if (!mWriter->Finish()) error = mWriter->Error();
    mWriter.reset();
  }
  if (std::fclose(mFile) != 0 && error == 0) error = errno;
  if (error != 0 && !writeFailed) LogWriteFailure(mLogfileName, error);
  mFile = nullptr;
}

void QelDataLog::LogBitChange(const char* operation, bool set) const {
  if (!LogLevelEnabled(QEL_LOG_STATUS)) return;
  LogStatusMessage(std::string(operation) + (set ? ": Setting " : ": Clearing ") + BitOf(mLogId).name);
}
