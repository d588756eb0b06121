// Frame and image reading. Not provided yet: frame and gate, then
// 0x23201003. QelReadFrames passes the open check first.
#include "api/exports/export_frame.h"

QEL_PENDING(QelRead, QEL_GATE_OPEN_ACTIVE)
QEL_PENDING(QelReadFrames, QEL_GATE_OPEN)
QEL_PENDING(QelGetTimeDomainFramesAvailable, QEL_GATE_OPEN_ACTIVE)
QEL_PENDING(QelGetFrequencyDomainFramesAvailable, QEL_GATE_OPEN_ACTIVE)
QEL_PENDING(QelGetTimeDomainFrameBufferAvailable, QEL_GATE_OPEN_ACTIVE)
QEL_PENDING(QelGetFrequencyDomainFrameBufferAvailable, QEL_GATE_OPEN_ACTIVE)
QEL_PENDING(QelCaptureImage, QEL_GATE_OPEN)
QEL_PENDING(Qel00000140, QEL_GATE_OPEN_ACTIVE)
QEL_PENDING(Qel00000009, QEL_GATE_OPEN)
