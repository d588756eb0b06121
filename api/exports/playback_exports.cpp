// Playback sources: recorded data-log files read instead of the device.
#include <cstring>

#include "api/exports/export_frame.h"
#include "api/exports/file_state.h"
#include "api/include/QelApi.h"

namespace {

uint32_t SetSource(const char* entry, uint32_t id, const char* path, uint32_t* set) {
  return RunExport(entry, [id, path, set] {
    RequirePointer(path);
    RequirePointer(set);
    *set = 0;
    // An empty path is refused, not taken as a request to clear the source. *set is already 0
    // here, so the caller sees that nothing was set.
    if (path[0] == '\0') QelThrow(QEL_ERR_PARAM_OUT_OF_RANGE);
    PassGate(QEL_GATE_OPEN_IDLE);
    QelPlayback().SetSourceFile(id, path, set);
  });
}

uint32_t GetSource(const char* entry, uint32_t id, char* buffer, uint32_t size, uint32_t* inUse) {
  return RunExport(entry, [id, buffer, size, inUse] {
    RequirePointer(buffer);
    RequirePointer(inUse);
    // Leaves room for at least one character and the terminator, which also meets the minimum size
    // CopyTextOut needs.
    if (size <= 1) QelThrow(QEL_ERR_PARAM_OUT_OF_RANGE);
    // Cleared before the gate, so a refused call leaves an empty string instead of old text. All
    // size bytes are written, so size must not exceed the real buffer.
    std::memset(buffer, 0, size);
    PassGate(QEL_GATE_OPEN);
    // inUse is filled by the source lookup only; after a refusal at the gate it keeps the caller's
    // value.
    CopyTextOut(buffer, size, QelPlayback().GetSourceFile(id, inUse));
  });
}

}  // namespace

// The three setters share one body and differ in the source id and the entry name.
QEL_EXPORT uint32_t QelSetTimeDomainSourceFile(const char* path, uint32_t* set) {
  return SetSource("QelSetTimeDomainSourceFile", QEL_PLAYBACK_TD, path, set);
}
QEL_EXPORT uint32_t QelSetFrequencyDomainSourceFile(const char* path, uint32_t* set) {
  return SetSource("QelSetFrequencyDomainSourceFile", QEL_PLAYBACK_FD, path, set);
}
QEL_EXPORT uint32_t QelSetImageSourceFile(const char* path, uint32_t* set) {
  return SetSource("QelSetImageSourceFile", QEL_PLAYBACK_IMAGE, path, set);
}
QEL_EXPORT uint32_t QelGetTimeDomainSourceFile(char* buffer, uint32_t size, uint32_t* inUse) {
  return GetSource("QelGetTimeDomainSourceFile", QEL_PLAYBACK_TD, buffer, size, inUse);
}
QEL_EXPORT uint32_t QelGetFrequencyDomainSourceFile(char* buffer, uint32_t size, uint32_t* inUse) {
  return GetSource("QelGetFrequencyDomainSourceFile", QEL_PLAYBACK_FD, buffer, size, inUse);
}
QEL_EXPORT uint32_t QelGetImageSourceFile(char* buffer, uint32_t size, uint32_t* inUse) {
  return GetSource("QelGetImageSourceFile", QEL_PLAYBACK_IMAGE, buffer, size, inUse);
}
