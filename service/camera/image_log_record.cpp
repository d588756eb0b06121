#include "service/camera/image_log_record.h"

// The data logs are built apart from the camera; until they join the
// service, an image has no log to go to.
void QelWriteImageLogRecord(QelDatalogCollection&, const uint8_t*, uint32_t) {}
