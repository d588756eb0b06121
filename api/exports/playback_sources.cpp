// QelApiInterface: the playback sources seen by frame reading. This build
// reads no data-log files: no source is ever set, so every read goes to the
// service. The playback operations replace these bodies.
#include "api/exports/api_interface.h"

bool QelApiInterface::SourceFileActive() const { return false; }

bool QelApiInterface::ImageSourceActive() const { return false; }

uint32_t QelApiInterface::SourceBytesAvail(uint32_t /*id*/) { return 0; }

void QelApiInterface::ReadDataFile(uint32_t /*channel*/, uint8_t* /*buffer*/, uint32_t /*frames*/,
                                   uint32_t /*frameBytes*/, uint32_t* bytes) {
  *bytes = 0;
}

void QelApiInterface::ReadImageFile(uint8_t* /*buffer*/, uint32_t /*size*/, uint32_t* imageRead) { *imageRead = 0; }
