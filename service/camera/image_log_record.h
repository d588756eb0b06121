// The image data log's side of sending an image: one record (record header,
// then the encoded bytes) in the image log (id 16) while it is open.
#pragma once

#include <cstdint>

class QelDatalogCollection;

void QelWriteImageLogRecord(QelDatalogCollection& logs, const uint8_t* data, uint32_t length);
