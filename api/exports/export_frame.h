// The frame of every export: entry name, argument checks, call gate, one
// operation of QEL, and the catch ladder that turns every failure into the
// process's last error. Nothing is thrown across the export boundary.
#pragma once

#include <cstdint>
#include <exception>

#include "api/exports/api_interface.h"
#include "common/runtime/last_error.h"
#include "common/runtime/qel_error_codes.h"
#include "common/runtime/qel_time.h"

#define QEL_EXPORT extern "C" __attribute__((visibility("default")))

// The process's one API object.
QelApiInterface& QelApi();

// The sub-block names of the camera configuration block, in block order.
extern const char* const gQelCameraBlockNames[7];

// Export masks beyond the gate's condition bits: no gate at all.
inline constexpr uint32_t QEL_GATE_NONE = 0;
// Operations not yet provided by this build.
inline constexpr QelErrorCode QEL_ERR_NOT_PROVIDED = 0x23201003;

// Records the code as the last error and logs it; a call that failed for
// want of the service while a flood of others' connections crowded a port
// of the link since sinceMs (the call's start) says so in both.
void HandleQelException(QelErrorCode code, uint64_t sinceMs);
void HandleSystemException(const std::exception& e);
void HandleUnknownException();

// Clears the last error, then passes the call gate with the mask (none for
// QEL_GATE_NONE).
void PassGate(uint32_t mask);

// Null pointer check of an argument (0x23200210).
inline void RequirePointer(const void* p) {
  if (p == nullptr) QelThrow(QEL_ERR_INVALID_NULL_POINTER);
}

// Buffer checks of the text queries: null 0x23200210, below 2 bytes
// 0x23200207.
inline void RequireTextBuffer(const char* buffer, uint32_t size) {
  RequirePointer(buffer);
  if (size < 2) QelThrow(QEL_ERR_PARAM_OUT_OF_RANGE);
}

// Runs one export: records the entry name (none: the last-call name stays),
// runs body (argument checks, PassGate, the operation) and catches.
// Returns the last error.
template <typename Body>
uint32_t RunExport(const char* entry, Body&& body) {
  if (entry != nullptr) ErrorSetCaller(entry);
  const uint64_t since = GetTickCount64Ms();
  try {
    body();
  } catch (QelErrorCode code) {
    HandleQelException(code, since);
  } catch (const std::exception& e) {
    HandleSystemException(e);
  } catch (...) {
    HandleUnknownException();
  }
  return LastError();
}

// An export whose operation this build does not provide yet: the frame and
// the gate, then 0x23201003.
uint32_t RunPendingExport(const char* entry, uint32_t mask);

// Table rows of exports not provided yet: the export's own entry name, a
// renamed entry, or none (the last-call name stays). Each later operation
// replaces its row by the export's own definition.
#define QEL_PENDING(name, mask) \
  QEL_EXPORT uint32_t name(void) { return RunPendingExport(#name, mask); }
#define QEL_PENDING_AS(name, entry, mask) \
  QEL_EXPORT uint32_t name(void) { return RunPendingExport(entry, mask); }
#define QEL_PENDING_SILENT(name, mask) \
  QEL_EXPORT uint32_t name(void) { return RunPendingExport(nullptr, mask); }

inline constexpr uint32_t QEL_GATE_OPEN_IDLE = QEL_GATE_OPEN | QEL_GATE_NOT_STARTED;  // 0x14
inline constexpr uint32_t QEL_GATE_OPEN_ACTIVE = QEL_GATE_OPEN | QEL_GATE_ACTIVE;    // 0x12
inline constexpr uint32_t QEL_GATE_CLOSED_IDLE = QEL_GATE_CLOSED | QEL_GATE_NOT_STARTED;  // 0x24
