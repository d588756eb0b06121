/*
 * Plays back scripted answers and keeps a log of the calls. A driver call takes mLock and passes a
 * record to Log; where it has data to hand out or change, it does so only after Log returned
 * FT_OK, so a scripted failure is logged yet leaves outputs and received bytes as they were.
 * Scripting and log access use the same mutex, so a test may change the script while another
 * thread makes calls. Handles are logged but not compared with the one OpenEx gives.
 */
#include "platform/ftdi/ft_recording_backend.h"

#include <algorithm>

namespace {

QelFtRecord Record(QelFtCall call, FT_HANDLE handle, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0) {
  QelFtRecord record;
  record.call = call;
  record.handle = handle;
  record.a = a;
  record.b = b;
  record.c = c;
  return record;
}

}  // namespace

void QelFtRecordingBackend::AddDevice(std::string description, std::string serial) {
  std::lock_guard<std::mutex> lock(mLock);
  mDevices.push_back({std::move(description), std::move(serial)});
}

void QelFtRecordingBackend::FailNext(QelFtCall call, FT_STATUS status, int times) {
  std::lock_guard<std::mutex> lock(mLock);
  // Statuses queue up per kind of call: Read with X twice, then Read with Y, fails three reads as
  // X, X, Y. Queuing FT_OK lets that many calls pass before a later failure. Zero or negative
  // times adds nothing.
  for (int i = 0; i < times; ++i) mFailures[call].push_back(status);
}

void QelFtRecordingBackend::AddReceived(const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(mLock);
  mReceived.insert(mReceived.end(), bytes.begin(), bytes.end());
}

void QelFtRecordingBackend::SetPins(uint8_t pins) {
  std::lock_guard<std::mutex> lock(mLock);
  mPins = pins;
}

// Returns a copy, because the lock ends with the call and the log may grow while the caller looks
// at it.
std::vector<QelFtRecord> QelFtRecordingBackend::Calls() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mCalls;
}

void QelFtRecordingBackend::ClearCalls() {
  std::lock_guard<std::mutex> lock(mLock);
  mCalls.clear();
}

void QelFtRecordingBackend::RecordSleep(int ms) {
  std::lock_guard<std::mutex> lock(mLock);
  mCalls.push_back(Record(QelFtCall::Sleep, nullptr, static_cast<uint32_t>(ms)));
}

// The caller must hold mLock; locking here again would deadlock, as std::mutex is not recursive.
FT_STATUS QelFtRecordingBackend::Log(QelFtRecord record) {
  // Kept aside because the record is moved into the log before the lookup needs its kind.
  const QelFtCall call = record.call;
  mCalls.push_back(std::move(record));
  auto it = mFailures.find(call);
  if (it == mFailures.end() || it->second.empty()) return FT_OK;
  const FT_STATUS status = it->second.front();
  // Each scripted status serves one call; once the queue is empty, calls of this kind succeed
  // again.
  it->second.pop_front();
  return status;
}

FT_STATUS QelFtRecordingBackend::ListDevices(void* arg1, void* arg2, DWORD flags) {
  std::lock_guard<std::mutex> lock(mLock);
  if (FT_STATUS status = Log(Record(QelFtCall::ListDevices, nullptr, flags)); status != FT_OK) return status;
  return QelFtAnswerList(arg1, arg2, flags, mDevices, QelFtTextFill::Raw);
}

FT_STATUS QelFtRecordingBackend::OpenEx(void* arg1, DWORD flags, FT_HANDLE* handle) {
  std::lock_guard<std::mutex> lock(mLock);
  QelFtRecord record = Record(QelFtCall::OpenEx, nullptr, flags);
  // Read as zero-terminated text whatever the flags say, and copied, so the log does not depend on
  // the caller's buffer. A null pointer is logged as empty text.
  if (arg1 != nullptr) record.text = static_cast<const char*>(arg1);
  if (FT_STATUS status = Log(std::move(record)); status != FT_OK) return status;
  if (handle == nullptr) return FT_INVALID_PARAMETER;
  *handle = Handle();
  return FT_OK;
}

FT_STATUS QelFtRecordingBackend::Close(FT_HANDLE handle) {
  std::lock_guard<std::mutex> lock(mLock);
  return Log(Record(QelFtCall::Close, handle));
}

FT_STATUS QelFtRecordingBackend::Read(FT_HANDLE handle, void* buffer, DWORD size, DWORD* done) {
  std::lock_guard<std::mutex> lock(mLock);
  if (FT_STATUS status = Log(Record(QelFtCall::Read, handle, size)); status != FT_OK) return status;
  // Never waits: with 4 bytes queued, a read of 10 gives 4 and FT_OK, and the next one gives 0 and
  // FT_OK.
  const size_t n = std::min<size_t>(size, mReceived.size());
  std::copy_n(mReceived.begin(), n, static_cast<uint8_t*>(buffer));
  mReceived.erase(mReceived.begin(), mReceived.begin() + static_cast<std::ptrdiff_t>(n));
  *done = static_cast<DWORD>(n);
  return FT_OK;
}

FT_STATUS QelFtRecordingBackend::Write(FT_HANDLE handle, const void* buffer, DWORD size, DWORD* done) {
  std::lock_guard<std::mutex> lock(mLock);
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  QelFtRecord record = Record(QelFtCall::Write, handle, size);
  // Copied before Log runs, so a write scripted to fail still shows the bytes it was given.
  record.bytes.assign(bytes, bytes + size);
  if (FT_STATUS status = Log(std::move(record)); status != FT_OK) return status;
  *done = size;
  return FT_OK;
}

FT_STATUS QelFtRecordingBackend::GetQueueStatusEx(FT_HANDLE handle, DWORD* rxBytes) {
  std::lock_guard<std::mutex> lock(mLock);
  if (FT_STATUS status = Log(Record(QelFtCall::GetQueueStatus, handle)); status != FT_OK) return status;
  *rxBytes = static_cast<DWORD>(mReceived.size());
  return FT_OK;
}

FT_STATUS QelFtRecordingBackend::Purge(FT_HANDLE handle, ULONG mask) {
  std::lock_guard<std::mutex> lock(mLock);
  if (FT_STATUS status = Log(Record(QelFtCall::Purge, handle, mask)); status != FT_OK) return status;
  // Other bits of the mask are only logged; without FT_PURGE_RX the bytes waiting for Read stay.
  if (mask & FT_PURGE_RX) mReceived.clear();
  return FT_OK;
}

FT_STATUS QelFtRecordingBackend::SetBitMode(FT_HANDLE handle, UCHAR mask, UCHAR mode) {
  std::lock_guard<std::mutex> lock(mLock);
  // Mask and mode have no effect beyond the log: GetBitMode goes on answering the pins given to
  // SetPins.
  return Log(Record(QelFtCall::SetBitMode, handle, mask, mode));
}

FT_STATUS QelFtRecordingBackend::GetBitMode(FT_HANDLE handle, UCHAR* pins) {
  std::lock_guard<std::mutex> lock(mLock);
  if (FT_STATUS status = Log(Record(QelFtCall::GetBitMode, handle)); status != FT_OK) return status;
  *pins = mPins;
  return FT_OK;
}

FT_STATUS QelFtRecordingBackend::SetLatencyTimer(FT_HANDLE handle, UCHAR ms) {
  std::lock_guard<std::mutex> lock(mLock);
  return Log(Record(QelFtCall::SetLatencyTimer, handle, ms));
}

FT_STATUS QelFtRecordingBackend::SetFlowControl(FT_HANDLE handle, USHORT mode, UCHAR xon, UCHAR xoff) {
  std::lock_guard<std::mutex> lock(mLock);
  return Log(Record(QelFtCall::SetFlowControl, handle, mode, xon, xoff));
}

FT_STATUS QelFtRecordingBackend::SetUsbParameters(FT_HANDLE handle, ULONG in, ULONG out) {
  std::lock_guard<std::mutex> lock(mLock);
  return Log(Record(QelFtCall::SetUsbParameters, handle, in, out));
}

FT_STATUS QelFtRecordingBackend::SetTimeouts(FT_HANDLE handle, ULONG readMs, ULONG writeMs) {
  std::lock_guard<std::mutex> lock(mLock);
  // The timeouts are only logged, since neither Read nor Write here ever waits for data.
  return Log(Record(QelFtCall::SetTimeouts, handle, readMs, writeMs));
}
