// Status, version and hardware queries. Rows still marked pending are not
// provided yet: frame and gate, then 0x23201003.
#include "api/exports/export_frame.h"
#include "api/include/QelApi.h"
#include "common/runtime/status_bits.h"

namespace {

// Mask of the two validity bits: the library's monitor runs and the service
// created its device collection.
constexpr uint32_t kBothValid = QEL_STATUS_DLL_VALID | QEL_STATUS_SVC_VALID;

// 1 when the status word could be read and any bit of the mask is set in
// it. The raw word counts: a device bit does not need a valid service here,
// and a failed read is the last error and answers 0.
uint32_t IsSet(uint32_t mask) {
  uint32_t word = 0;
  return Qel00000007(&word) == 0 && (word & mask) != 0 ? 1 : 0;
}

// A state query of the connection monitor; the output is written only on
// success.
uint32_t SystemState(const char* entry, uint32_t code, uint32_t* state) {
  return RunExport(entry, [code, state] {
    RequirePointer(state);
    PassGate(QEL_GATE_MONITOR_ONLY);
    *state = QelApi().GetSystemState(0, code);
  });
}

// A version word split into major (bits 24 to 31), minor (16 to 23) and
// build (0 to 15); all three are 0 when the word cannot be read.
template <typename Read>
uint32_t Version(const char* entry, uint32_t* major, uint32_t* minor, uint32_t* build, Read read) {
  return RunExport(entry, [=] {
    RequirePointer(major);
    RequirePointer(minor);
    RequirePointer(build);
    *major = *minor = *build = 0;
    PassGate(QEL_GATE_MONITOR_ONLY);
    const uint32_t word = read();
    *major = word >> 24;
    *minor = (word >> 16) & 0xFF;
    *build = word & 0xFFFF;
  });
}

}  // namespace

// The status word; reading it clears QEL_STATUS_NEW.
QEL_EXPORT uint32_t Qel00000007(uint32_t* status) {
  return RunExport(nullptr, [status] {
    ErrorClear();
    RequirePointer(status);
    *status = 0;
    PassGate(QEL_GATE_MONITOR_ONLY);
    *status = QelApi().GetSystemStatus(0);
  });
}

QEL_EXPORT uint32_t Qel000000A0(void) { return IsSet(QEL_STATUS_USB); }
QEL_EXPORT uint32_t Qel000000A1(void) { return IsSet(QEL_STATUS_POWER); }
QEL_EXPORT uint32_t Qel000000A2(void) { return IsSet(QEL_STATUS_QEL); }
QEL_EXPORT uint32_t Qel000000A3(void) { return IsSet(QEL_STATUS_CAMERA); }
QEL_EXPORT uint32_t Qel000000A4(void) { return IsSet(QEL_STATUS_OPEN); }
QEL_EXPORT uint32_t Qel000000A5(void) { return IsSet(QEL_STATUS_IO); }
QEL_EXPORT uint32_t Qel000000A6(void) { return IsSet(QEL_STATUS_BLOCKED); }
QEL_EXPORT uint32_t Qel000000A7(void) { return IsSet(QEL_STATUS_OVERFLOW); }
QEL_EXPORT uint32_t Qel000000A8(void) { return IsSet(QEL_STATUS_COMM_OK); }
QEL_EXPORT uint32_t Qel000000A9(void) { return IsSet(QEL_STATUS_TD_LOGGING); }
QEL_EXPORT uint32_t Qel000000AA(void) { return IsSet(QEL_STATUS_FD_LOGGING); }
QEL_EXPORT uint32_t Qel000000AB(void) { return IsSet(QEL_STATUS_IM_LOGGING); }
QEL_EXPORT uint32_t Qel000000AC(void) { return IsSet(QEL_STATUS_NEW); }
QEL_EXPORT uint32_t Qel000000AD(void) { return IsSet(QEL_STATUS_DLL_ERROR | QEL_STATUS_SVC_ERROR); }

QEL_EXPORT uint32_t QelGetStatus(uint32_t* status, uint32_t* ok) {
  return RunExport("QelGetStatus", [status, ok] {
    RequirePointer(status);
    RequirePointer(ok);
    *ok = 0;
    *status = 0;
    uint32_t word = 0;
    const uint32_t code = Qel00000007(&word);
    if (code != 0) QelThrow(code);
    *status = word;
    *ok = (word & kBothValid) == kBothValid ? 1 : 0;
  });
}

QEL_EXPORT uint32_t QelGetUsbConnectionStatus(uint32_t* state) {
  return SystemState("QelGetUsbConnectionStatus", QEL_STATUS_USB, state);
}

// Configuration loaded.
QEL_EXPORT uint32_t QelGetAvailabilityStatus(uint32_t* state) {
  return SystemState("QelGetQelAvailabilityStatus", QEL_STATUS_QEL, state);
}

// Device open.
QEL_EXPORT uint32_t QelGetDeviceHandleStatus(uint32_t* state) {
  return SystemState("QelGetDeviceHandleStatus", QEL_STATUS_OPEN, state);
}

QEL_EXPORT uint32_t QelGetDllVersion(uint32_t* major, uint32_t* minor, uint32_t* build) {
  return Version("QelGetDllVersion", major, minor, build, [] { return QelApi().DllVersion(); });
}

QEL_EXPORT uint32_t QelGetServiceVersion(uint32_t* major, uint32_t* minor, uint32_t* build) {
  return Version("QelGetServiceVersion", major, minor, build, [] { return QelApi().ServiceVersion(0); });
}

// Hardware queries of the open device.
QEL_PENDING(QelGetFirmwareVersion, QEL_GATE_OPEN)
QEL_PENDING_AS(QelGetArrayModel, "QelGetModel", QEL_GATE_OPEN)
QEL_PENDING_AS(QelGetArraySerialNumber, "QelGetSerialNumber", QEL_GATE_OPEN)
QEL_PENDING_AS(QelGetArrayDescription, "QelGetDescription", QEL_GATE_OPEN)
QEL_PENDING(Qel00000104, QEL_GATE_OPEN)
QEL_PENDING(Qel00000036, QEL_GATE_OPEN)
QEL_PENDING_AS(QelGetModel, "Qel00000036", QEL_GATE_OPEN)
QEL_PENDING(Qel00000035, QEL_GATE_OPEN)
QEL_PENDING_AS(QelGetSerialNumber, "Qel00000035", QEL_GATE_OPEN)
QEL_PENDING(Qel00000037, QEL_GATE_OPEN)
QEL_PENDING_AS(QelGetDescription, "Qel00000037", QEL_GATE_OPEN)
QEL_PENDING(Qel00000074, QEL_GATE_OPEN)
QEL_PENDING(Qel00000075, QEL_GATE_OPEN)
QEL_PENDING(Qel00000076, QEL_GATE_OPEN)
QEL_PENDING(Qel00000077, QEL_GATE_OPEN)
QEL_PENDING_AS(Qel00000056, "QelGetMemoryPercentUsed", QEL_GATE_OPEN)
QEL_PENDING(QelGetMemoryPercentUsed, QEL_GATE_OPEN)
QEL_PENDING(Qel00000120, QEL_GATE_OPEN)
QEL_PENDING_AS(Qel00000055, "QelGetImageExtents", QEL_GATE_OPEN)
QEL_PENDING_AS(QelGetImageSize, "QelGetImageExtents", QEL_GATE_OPEN)

// Queries of the idle device.
QEL_PENDING(Qel00000204, QEL_GATE_OPEN_IDLE)
QEL_PENDING(Qel00000205, QEL_GATE_OPEN_IDLE)
