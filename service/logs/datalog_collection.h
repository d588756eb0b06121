// The data logs of one device: TD (id 1), FD (id 2), image (id 16) and
// status (id 4), owned by the device object and called by it, by the stream
// parser and by the imaging object, all on the service's worker thread.
//
// The client chooses the file names (name request) and creates their
// folders; the service creates the files, adding a counter to a name that
// exists. Each open log shows in the system status word: TD 0x1000, FD
// 0x2000, image 0x4000, status 0x8000.
#pragma once

#include <cstdint>
#include <string>

#include "common/runtime/locked_status.h"
#include "service/logs/data_log.h"
#include "service/logs/status_log.h"
#include "service/logs/td_data_log.h"

class QelConfig;

// The logs that a stop of acquisition (command 9) stops; the status log
// goes on until it is named in a stop request or the device goes away.
inline constexpr uint32_t QEL_LOG_MASK_ACQUISITION = QEL_LOG_ID_TD | QEL_LOG_ID_FD | QEL_LOG_ID_IMAGE;

class QelDatalogCollection {
 public:
  // config and status belong to the device object and outlive the logs.
  QelDatalogCollection(QelConfig& config, QelStatusWord& status);
  QelDatalogCollection(const QelDatalogCollection&) = delete;
  QelDatalogCollection& operator=(const QelDatalogCollection&) = delete;

  // Starts the logs named by the mask bits in the order TD (1), FD (2),
  // image (16), status (4). A log that cannot start throws 0x23200423; the
  // logs started before it in the same call stay open.
  void StartLogging(uint32_t mask);
  // Stops the logs named by the mask bits, same order.
  void StopLogging(uint32_t mask);
  // id 1: TD counting and writing; id 2 and 16: one record of the n bytes
  // (an FD frame; an encoded image without its channel length word); id 4:
  // one status line of the n / 2 words; any other id: nothing.
  void Write(uint32_t id, const void* data, uint32_t n);
  // The TD stream starts on a frame boundary now (every start of
  // acquisition).
  void PreAlign() { mTd.PreAlign(); }
  // The TD count restarts (the stream parser's flush).
  void Reset() { mTd.Reset(); }
  // The TD log takes the frame size and factor (every start of acquisition).
  void SetFrameSizes() { mTd.SetFrameSizes(); }
  // The configuration XML name, for the headers of all four logs.
  void SetXmlFilename(const std::string& name);
  // id 1, 2, 16: the log's name and the configuration's log path of that
  // stream; id 4: the status log's name; 0x4000: SetXmlFilename; any other
  // id is ignored.
  void UpdateLogfileName(uint32_t id, const std::string& name);

  const QelTdDataLog& Td() const { return mTd; }
  const QelDataLog& Fd() const { return mFd; }
  const QelDataLog& Image() const { return mImage; }
  const QelStatusLog& Status() const { return mStatusLog; }

 private:
  QelConfig& mConfig;
  QelTdDataLog mTd;  // first: the others stamp their records with its count
  QelDataLog mFd;
  QelDataLog mImage;
  QelStatusLog mStatusLog;
};
