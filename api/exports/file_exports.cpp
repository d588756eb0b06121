// Data-log files and configuration files. Not provided yet: frame and gate,
// then 0x23201003.
#include "api/exports/export_frame.h"

// Data logs: names, root, start and stop.
QEL_PENDING(QelSetLogfileName, QEL_GATE_OPEN)
QEL_PENDING(QelSetTimeDomainLogfileName, QEL_GATE_OPEN)
QEL_PENDING(QelSetFrequencyDomainLogfileName, QEL_GATE_OPEN)
QEL_PENDING(QelSetImageLogfileName, QEL_GATE_OPEN)
QEL_PENDING(Qel00000170, QEL_GATE_OPEN)
QEL_PENDING(QelGetLogfileName, QEL_GATE_OPEN)
QEL_PENDING(QelGetTimeDomainLogfileName, QEL_GATE_OPEN)
QEL_PENDING(QelGetFrequencyDomainLogfileName, QEL_GATE_OPEN)
QEL_PENDING(QelGetImageLogfileName, QEL_GATE_OPEN)
QEL_PENDING(Qel00000171, QEL_GATE_OPEN)
QEL_PENDING(QelSetLogfileRoot, QEL_GATE_OPEN)
QEL_PENDING_AS(QelSetLogfilePath, "QelSetLogfileRoot", QEL_GATE_OPEN)
QEL_PENDING(QelGetLogfileRoot, QEL_GATE_OPEN)
QEL_PENDING_AS(QelGetLogfilePath, "QelGetLogfileRoot", QEL_GATE_OPEN)
QEL_PENDING_SILENT(Qel00000150, QEL_GATE_OPEN)
QEL_PENDING_SILENT(Qel00000160, QEL_GATE_OPEN)
QEL_PENDING(QelStartLogging, QEL_GATE_OPEN)
QEL_PENDING(QelStartTimeDomainLogging, QEL_GATE_OPEN)
QEL_PENDING(QelStartFrequencyDomainLogging, QEL_GATE_OPEN)
QEL_PENDING(QelStartImageLogging, QEL_GATE_OPEN)
QEL_PENDING(QelStopLogging, QEL_GATE_OPEN)
QEL_PENDING(QelStopTimeDomainLogging, QEL_GATE_OPEN)
QEL_PENDING(QelStopFrequencyDomainLogging, QEL_GATE_OPEN)
QEL_PENDING(QelStopImageLogging, QEL_GATE_OPEN)

// Configuration files.
QEL_PENDING(QelSaveConfiguration, QEL_GATE_OPEN_IDLE)
QEL_PENDING(QelLoadConfiguration, QEL_GATE_OPEN_IDLE)
QEL_PENDING(Qel00000030, QEL_GATE_NONE)
QEL_PENDING(Qel00000031, QEL_GATE_OPEN_IDLE)
QEL_PENDING(Qel00000032, QEL_GATE_OPEN_IDLE)
