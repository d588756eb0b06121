// Configuration files and texts: the library's configuration XML saved to a
// file or copied out, its length, and settings loaded from a file or a text
// (and handed on to the service).
#include "api/exports/export_frame.h"
#include "api/exports/file_state.h"
#include "api/include/QelApi.h"
#include "api/logfiles/config_file.h"

QEL_EXPORT uint32_t QelSaveConfiguration(const char* path) {
  return RunExport("QelSaveConfiguration", [path] {
    RequirePointer(path);
    PassGate(QEL_GATE_OPEN_IDLE);
    QelApi().SaveConfigToFile(path);
  });
}

// The file is read before the gate, so that a missing file is reported at
// once, also without an open device.
QEL_EXPORT uint32_t QelLoadConfiguration(const char* path) {
  return RunExport("QelLoadConfiguration", [path] {
    RequirePointer(path);
    const std::string text = QelReadConfigFile(path);
    PassGate(QEL_GATE_OPEN_IDLE);
    QelApi().LoadConfigFromXml(0, text);
  });
}

// Length of the configuration text with its NUL, from the library's own
// copy: no gate, so nothing is connected or started.
QEL_EXPORT uint32_t Qel00000030(uint32_t* size) {
  return RunExport("Qel00000030", [size] {
    RequirePointer(size);
    PassGate(QEL_GATE_NONE);
    *size = static_cast<uint32_t>(QelApi().SaveConfigToXml().size() + 1);
  });
}

QEL_EXPORT uint32_t Qel00000031(const char* xml) {
  return RunExport("Qel00000031", [xml] {
    RequirePointer(xml);
    PassGate(QEL_GATE_OPEN_IDLE);
    QelApi().LoadConfigFromXml(0, xml);
  });
}

// The configuration text cut to size - 1 characters; a short buffer is no
// error.
QEL_EXPORT uint32_t Qel00000032(char* buffer, uint32_t size) {
  return RunExport("Qel00000032", [buffer, size] {
    RequireTextBuffer(buffer, size);
    PassGate(QEL_GATE_OPEN_IDLE);
    CopyTextOut(buffer, size, QelApi().SaveConfigToXml());
  });
}
