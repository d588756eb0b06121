/*
 * Passes the device's log requests on to its four logs. Starting and stopping take a mask and may
 * reach several logs, while writes and name changes take a single id.
 */
#include "service/logs/datalog_collection.h"

#include "common/config/qel_config.h"

QelDatalogCollection::QelDatalogCollection(QelConfig& config, QelStatusWord& status)
    : mConfig(config),
      mTd(config, status),
      mFd(QEL_LOG_ID_FD, config, status, mTd),
      mImage(QEL_LOG_ID_IMAGE, config, status, mTd),
      mStatusLog(config, status, mTd) {}

void QelDatalogCollection::StartLogging(uint32_t mask) {
  // A throw skips the logs after it: with mask 19, a failing FD start leaves TD open and the image
  // log untouched.
  if (mask & QEL_LOG_ID_TD) mTd.Start();
  if (mask & QEL_LOG_ID_FD) mFd.Start();
  if (mask & QEL_LOG_ID_IMAGE) mImage.Start();
  if (mask & QEL_LOG_ID_STATUS) mStatusLog.Start();
}

void QelDatalogCollection::StopLogging(uint32_t mask) {
  if (mask & QEL_LOG_ID_TD) mTd.Stop();
  if (mask & QEL_LOG_ID_FD) mFd.Stop();
  if (mask & QEL_LOG_ID_IMAGE) mImage.Stop();
  if (mask & QEL_LOG_ID_STATUS) mStatusLog.Stop();
}

void QelDatalogCollection::Write(uint32_t id, const void* data, uint32_t n) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  // The id is compared whole, not bit by bit, so 3 writes nothing rather than to TD and FD.
  switch (id) {
    case QEL_LOG_ID_TD: mTd.Write(bytes, n); break;
    case QEL_LOG_ID_FD: mFd.WriteRecord(bytes, n); break;
    case QEL_LOG_ID_IMAGE: mImage.WriteRecord(bytes, n); break;
    case QEL_LOG_ID_STATUS: mStatusLog.Write(bytes, n); break;
    default: break;
  }
}

void QelDatalogCollection::SetXmlFilename(const std::string& name) {
  mTd.SetXmlFilename(name);
  mFd.SetXmlFilename(name);
  mImage.SetXmlFilename(name);
  mStatusLog.SetXmlFilename(name);
}

void QelDatalogCollection::UpdateLogfileName(uint32_t id, const std::string& name) {
  switch (id) {
    case QEL_LOG_ID_TD:
      mTd.SetLogfileName(name);
      mConfig.Settings().Td().LogPath = name;
      break;
    case QEL_LOG_ID_FD:
      // An FD file already open goes on under its old name; the next Start uses this one. Start
      // may then put a numbered name in the log's own copy, which does not reach LogPath.
      mFd.SetLogfileName(name);
      mConfig.Settings().Fd().LogPath = name;
      break;
    case QEL_LOG_ID_IMAGE:
      mImage.SetLogfileName(name);
      mConfig.Array().Camera().ImageLogPath = name;
      break;
    case QEL_LOG_ID_STATUS: mStatusLog.SetLogfileName(name); break;
    case QEL_LOG_ID_XML: SetXmlFilename(name); break;
    default: break;
  }
}
