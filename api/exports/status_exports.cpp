// Status, version and hardware queries.
#include "api/exports/export_frame.h"
#include "api/exports/file_state.h"
#include "api/exports/register_access.h"
#include "api/include/QelApi.h"
#include "common/config/register_map.h"
#include "common/runtime/status_bits.h"

namespace {

// Mask of the two validity bits: the library's monitor runs and the service
// created its device collection.
constexpr uint32_t kBothValid = QEL_STATUS_DLL_VALID | QEL_STATUS_SVC_VALID;
// The device status block: 16 words of 16 bits.
constexpr uint32_t kStatusBlockBytes = 32;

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

// A hardware text of the open device, cut to size - 1 characters.
uint32_t HardwareProperty(const char* entry, uint32_t code, char* buffer, uint32_t size) {
  return RunExport(entry, [=] {
    RequireTextBuffer(buffer, size);
    PassGate(QEL_GATE_OPEN);
    CopyTextOut(buffer, size, QelApi().GetHardwareProperty(0, code));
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

// The firmware version from register 1 (major bits 16 to 23, minor 8 to
// 15, build 0 to 7). A value the service reports invalid leaves 0.0.0 and
// still answers 0.
QEL_EXPORT uint32_t QelGetFirmwareVersion(uint32_t* major, uint32_t* minor, uint32_t* build) {
  return RunExport("QelGetFirmwareVersion", [=] {
    RequirePointer(major);
    RequirePointer(minor);
    RequirePointer(build);
    *major = *minor = *build = 0;
    uint32_t value = 0, valid = 0;
    const uint32_t code = __ReadRegister(QEL_REG_VHDL_VER, &value, &valid);
    if (code != 0 || valid == 0) return;
    *major = (value >> 16) & 0xFF;
    *minor = (value >> 8) & 0xFF;
    *build = value & 0xFF;
  });
}

// Hardware texts of the open device: array 100 to 103, controller 104 to
// 106, camera 107 to 110. Several exports record another export's name.
QEL_EXPORT uint32_t QelGetArrayModel(char* buffer, uint32_t size) {
  return HardwareProperty("QelGetModel", 100, buffer, size);
}
QEL_EXPORT uint32_t QelGetArraySerialNumber(char* buffer, uint32_t size) {
  return HardwareProperty("QelGetSerialNumber", 101, buffer, size);
}
QEL_EXPORT uint32_t QelGetArrayDescription(char* buffer, uint32_t size) {
  return HardwareProperty("QelGetDescription", 102, buffer, size);
}
QEL_EXPORT uint32_t Qel00000104(char* buffer, uint32_t size) {
  return HardwareProperty("Qel00000104", 103, buffer, size);
}
QEL_EXPORT uint32_t Qel00000036(char* buffer, uint32_t size) {
  return HardwareProperty("Qel00000036", 104, buffer, size);
}
QEL_EXPORT uint32_t QelGetModel(char* buffer, uint32_t size) {
  return HardwareProperty("Qel00000036", 104, buffer, size);
}
QEL_EXPORT uint32_t Qel00000035(char* buffer, uint32_t size) {
  return HardwareProperty("Qel00000035", 105, buffer, size);
}
QEL_EXPORT uint32_t QelGetSerialNumber(char* buffer, uint32_t size) {
  return HardwareProperty("Qel00000035", 105, buffer, size);
}
QEL_EXPORT uint32_t Qel00000037(char* buffer, uint32_t size) {
  return HardwareProperty("Qel00000037", 106, buffer, size);
}
QEL_EXPORT uint32_t QelGetDescription(char* buffer, uint32_t size) {
  return HardwareProperty("Qel00000037", 106, buffer, size);
}
QEL_EXPORT uint32_t Qel00000074(char* buffer, uint32_t size) {
  return HardwareProperty("Qel00000074", 107, buffer, size);
}
QEL_EXPORT uint32_t Qel00000075(char* buffer, uint32_t size) {
  return HardwareProperty("Qel00000075", 108, buffer, size);
}
QEL_EXPORT uint32_t Qel00000076(char* buffer, uint32_t size) {
  return HardwareProperty("Qel00000076", 109, buffer, size);
}
QEL_EXPORT uint32_t Qel00000077(char* buffer, uint32_t size) {
  return HardwareProperty("Qel00000077", 110, buffer, size);
}

// Fill of the fullest buffer between device and application; percent reads
// 100 until it is known.
QEL_EXPORT uint32_t Qel00000056(uint32_t* percent, uint32_t* index) {
  return RunExport("QelGetMemoryPercentUsed", [=] {
    RequirePointer(percent);
    RequirePointer(index);
    *percent = 100;
    *index = 0;
    PassGate(QEL_GATE_OPEN);
    QelApi().MemoryUsed(0, percent, index);
  });
}

QEL_EXPORT uint32_t QelGetMemoryPercentUsed(uint32_t* percent) {
  uint32_t index = 0;
  return Qel00000056(percent, &index);
}

// The 16 words of the device status block; words must hold 16 entries.
QEL_EXPORT uint32_t Qel00000120(uint16_t* words, uint32_t* n) {
  return RunExport("Qel00000120", [=] {
    RequirePointer(words);
    RequirePointer(n);
    PassGate(QEL_GATE_OPEN);
    QelApi().ReadVhdlStatus(0, words, kStatusBlockBytes, n);
  });
}

QEL_EXPORT uint32_t Qel00000055(uint32_t* width, uint32_t* height, uint32_t* colourMode, uint32_t* maxBytes) {
  return RunExport("QelGetImageExtents", [=] {
    RequirePointer(width);
    RequirePointer(height);
    RequirePointer(colourMode);
    RequirePointer(maxBytes);
    PassGate(QEL_GATE_OPEN);
    QelApi().GetImageExtents(0, width, height, colourMode, maxBytes);
  });
}

// The largest image in bytes.
QEL_EXPORT uint32_t QelGetImageSize(uint32_t* maxBytes) {
  uint32_t width = 0, height = 0, colourMode = 0;
  return Qel00000055(&width, &height, &colourMode, maxBytes);
}

// The serial number of the device's USB bridge, cut to size - 1 characters.
QEL_EXPORT uint32_t Qel00000204(char* buffer, uint32_t size) {
  return RunExport("Qel00000204", [=] {
    RequirePointer(buffer);
    if (size == 0) QelThrow(QEL_ERR_PARAM_OUT_OF_RANGE);
    PassGate(QEL_GATE_OPEN_IDLE);
    CopyTextOut(buffer, size, QelApi().GetFtdiSn(0));
  });
}

QEL_EXPORT uint32_t Qel00000205(uint32_t* code) {
  return RunExport("Qel00000205", [=] {
    RequirePointer(code);
    PassGate(QEL_GATE_OPEN_IDLE);
    *code = QelApi().GetHwInfoCode(0);
  });
}
