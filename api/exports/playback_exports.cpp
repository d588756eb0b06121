// Playback sources (data-log files read instead of the device). Not provided
// yet: frame and gate, then 0x23201003.
#include "api/exports/export_frame.h"

QEL_PENDING(QelSetTimeDomainSourceFile, QEL_GATE_OPEN_IDLE)
QEL_PENDING(QelSetFrequencyDomainSourceFile, QEL_GATE_OPEN_IDLE)
QEL_PENDING(QelSetImageSourceFile, QEL_GATE_OPEN_IDLE)
QEL_PENDING(QelGetTimeDomainSourceFile, QEL_GATE_OPEN)
QEL_PENDING(QelGetFrequencyDomainSourceFile, QEL_GATE_OPEN)
QEL_PENDING(QelGetImageSourceFile, QEL_GATE_OPEN)
