// Data-log files: the names, root, start and stop of the data logs (device
// 0's log-file collection). The configuration files are in
// config_exports.cpp.
#include "api/exports/export_frame.h"
#include "api/exports/file_state.h"
#include "api/include/QelApi.h"

namespace {

// A null name fails before the gate, so it is reported even when no device is open. The mask picks
// the logs to be named and is handed on unchecked.
uint32_t SetName(const char* entry, const char* name, uint32_t mask) {
  return RunExport(entry, [name, mask] {
    RequirePointer(name);
    // The gate asks for an open device but not an idle one, so names can also be changed while
    // acquisition runs.
    PassGate(QEL_GATE_OPEN);
    QelLogfiles().SetName(mask, name);
  });
}

// A buffer below 2 bytes is refused before the gate. From 2 bytes on, a name that does not fit is
// cut to size - 1 characters, so a size of 2 leaves room for one character and the NUL.
uint32_t GetName(const char* entry, char* buffer, uint32_t size, uint32_t mask) {
  return RunExport(entry, [buffer, size, mask] {
    RequireTextBuffer(buffer, size);
    PassGate(QEL_GATE_OPEN);
    CopyTextOut(buffer, size, QelLogfiles().GetName(mask));
  });
}

// The pointer check and the gate come before any change, so a refused call leaves both the
// playback sources and the root as they were.
uint32_t SetRoot(const char* entry, const char* path) {
  return RunExport(entry, [path] {
    RequirePointer(path);
    PassGate(QEL_GATE_OPEN);
    // Setting the root also closes the playback sources.
    QelPlayback().CloseSourceFiles();
    // This runs last: if closing the sources throws, the old root stays in force.
    QelLogfiles().SetRoot(path);
  });
}

// Reading the root leaves the playback sources open, unlike setting it.
uint32_t GetRoot(const char* entry, char* buffer, uint32_t size) {
  return RunExport(entry, [buffer, size] {
    RequireTextBuffer(buffer, size);
    PassGate(QEL_GATE_OPEN);
    CopyTextOut(buffer, size, QelLogfiles().GetRoot());
  });
}

// Start and stop record the entry name of the export that was called; the
// numbered forms record none but still clear the last error first.
uint32_t StartLogging(const char* entry, uint32_t mask) {
  return RunExport(entry, [mask] {
    // RunExport returns the last error and does not clear it itself. Without the clearing done in
    // PassGate, a successful start would return the code of an earlier failed call.
    PassGate(QEL_GATE_OPEN);
    QelLogfiles().StartLogging(mask);
  });
}

// Stopping passes the same gate as starting, so it too fails when no device is open.
uint32_t StopLogging(const char* entry, uint32_t mask) {
  return RunExport(entry, [mask] {
    PassGate(QEL_GATE_OPEN);
    QelLogfiles().StopLogging(mask);
  });
}

}  // namespace

// The set, get, start and stop exports without a domain in their names share this one mask, so
// they address the same logs.
QEL_EXPORT uint32_t QelSetLogfileName(const char* name) { return SetName("QelSetLogfileName", name, QEL_LOG_MASK_DATA); }
QEL_EXPORT uint32_t QelSetTimeDomainLogfileName(const char* name) {
  return SetName("QelSetTimeDomainLogfileName", name, QEL_LOG_MASK_TD);
}
QEL_EXPORT uint32_t QelSetFrequencyDomainLogfileName(const char* name) {
  return SetName("QelSetFrequencyDomainLogfileName", name, QEL_LOG_MASK_FD);
}
QEL_EXPORT uint32_t QelSetImageLogfileName(const char* name) {
  return SetName("QelSetImageLogfileName", name, QEL_LOG_MASK_IMAGE);
}
// The caller chooses the mask here. Unlike the numbered start and stop forms, this export and
// Qel00000171 do record their own names.
QEL_EXPORT uint32_t Qel00000170(const char* name, uint32_t mask) { return SetName("Qel00000170", name, mask); }

QEL_EXPORT uint32_t QelGetLogfileName(char* buffer, uint32_t size) {
  return GetName("QelGetLogfileName", buffer, size, QEL_LOG_MASK_DATA);
}
QEL_EXPORT uint32_t QelGetTimeDomainLogfileName(char* buffer, uint32_t size) {
  return GetName("QelGetTimeDomainLogfileName", buffer, size, QEL_LOG_MASK_TD);
}
QEL_EXPORT uint32_t QelGetFrequencyDomainLogfileName(char* buffer, uint32_t size) {
  return GetName("QelGetFrequencyDomainLogfileName", buffer, size, QEL_LOG_MASK_FD);
}
QEL_EXPORT uint32_t QelGetImageLogfileName(char* buffer, uint32_t size) {
  return GetName("QelGetImageLogfileName", buffer, size, QEL_LOG_MASK_IMAGE);
}
QEL_EXPORT uint32_t Qel00000171(char* buffer, uint32_t size, uint32_t mask) {
  return GetName("Qel00000171", buffer, size, mask);
}

QEL_EXPORT uint32_t QelSetLogfileRoot(const char* path) { return SetRoot("QelSetLogfileRoot", path); }
// Shares the entry name of QelSetLogfileRoot, so the last-call name reads the same whichever of
// the two was called.
QEL_EXPORT uint32_t QelSetLogfilePath(const char* path) { return SetRoot("QelSetLogfileRoot", path); }
QEL_EXPORT uint32_t QelGetLogfileRoot(char* buffer, uint32_t size) { return GetRoot("QelGetLogfileRoot", buffer, size); }
QEL_EXPORT uint32_t QelGetLogfilePath(char* buffer, uint32_t size) { return GetRoot("QelGetLogfileRoot", buffer, size); }

// With no entry name the last-call name stays: after QelSetLogfileRoot and then this call, it
// still reads QelSetLogfileRoot, even if this call failed.
QEL_EXPORT uint32_t Qel00000150(uint32_t mask) { return StartLogging(nullptr, mask); }
QEL_EXPORT uint32_t Qel00000160(uint32_t mask) { return StopLogging(nullptr, mask); }
QEL_EXPORT uint32_t QelStartLogging(void) { return StartLogging("QelStartLogging", QEL_LOG_MASK_DATA); }
QEL_EXPORT uint32_t QelStartTimeDomainLogging(void) { return StartLogging("QelStartTimeDomainLogging", QEL_LOG_MASK_TD); }
QEL_EXPORT uint32_t QelStartFrequencyDomainLogging(void) {
  return StartLogging("QelStartFrequencyDomainLogging", QEL_LOG_MASK_FD);
}
QEL_EXPORT uint32_t QelStartImageLogging(void) { return StartLogging("QelStartImageLogging", QEL_LOG_MASK_IMAGE); }
QEL_EXPORT uint32_t QelStopLogging(void) { return StopLogging("QelStopLogging", QEL_LOG_MASK_DATA); }
QEL_EXPORT uint32_t QelStopTimeDomainLogging(void) { return StopLogging("QelStopTimeDomainLogging", QEL_LOG_MASK_TD); }
QEL_EXPORT uint32_t QelStopFrequencyDomainLogging(void) {
  return StopLogging("QelStopFrequencyDomainLogging", QEL_LOG_MASK_FD);
}
// Takes the mask that QelStartImageLogging uses; the two must stay equal for this stop to match
// that start.
QEL_EXPORT uint32_t QelStopImageLogging(void) { return StopLogging("QelStopImageLogging", QEL_LOG_MASK_IMAGE); }
