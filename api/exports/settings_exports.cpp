// Setting exports: the configuration's registers, camera properties and the
// obsolete calls. Not provided yet: frame and gate, then 0x23201003.
#include "api/exports/export_frame.h"

// Setters of registers that must not change while acquisition runs.
QEL_PENDING(QelSetSampleRate, QEL_GATE_OPEN_IDLE)
QEL_PENDING(QelSetBlockSize, QEL_GATE_OPEN_IDLE)
QEL_PENDING_AS(QelSetTimeDomainBlockSize, "QelSetBlockSize", QEL_GATE_OPEN_IDLE)
QEL_PENDING_AS(QelSetFrequencyDomainBlockSize, "QelSetBlockSize", QEL_GATE_OPEN_IDLE)
QEL_PENDING(QelSetTimeDomainEnabled, QEL_GATE_OPEN_IDLE)
QEL_PENDING(QelSetFrequencyDomainEnabled, QEL_GATE_OPEN_IDLE)
QEL_PENDING(QelSetFrequencyDomainOverlapEnabled, QEL_GATE_OPEN_IDLE)
QEL_PENDING(QelSetFrequencyDomainWindowType, QEL_GATE_OPEN_IDLE)
QEL_PENDING(QelSetTimeDomainFrameOrder, QEL_GATE_OPEN_IDLE)
QEL_PENDING(QelSetTimeDomainTakeFrames, QEL_GATE_OPEN_IDLE)
QEL_PENDING(QelSetTimeDomainSkipFrames, QEL_GATE_OPEN_IDLE)
QEL_PENDING(QelSetTimeDomainFrameBufferSize, QEL_GATE_OPEN_IDLE)
QEL_PENDING(QelSetFrequencyDomainFrameBufferSize, QEL_GATE_OPEN_IDLE)
QEL_PENDING(QelSetCameraEnabled, QEL_GATE_OPEN_IDLE)
QEL_PENDING(QelSetCameraId, QEL_GATE_OPEN_IDLE)
QEL_PENDING(QelSetCameraResolution, QEL_GATE_OPEN_IDLE)
QEL_PENDING(QelSetImageFormat, QEL_GATE_OPEN_IDLE)
QEL_PENDING(_QelSetImageColorMode, QEL_GATE_OPEN_IDLE)
QEL_PENDING(QelSetJpgCompression, QEL_GATE_OPEN_IDLE)
QEL_PENDING(QelSetPngCompression, QEL_GATE_OPEN_IDLE)
QEL_PENDING(QelSetFramesPerImage, QEL_GATE_OPEN_IDLE)
QEL_PENDING(Qel00000320, QEL_GATE_OPEN_IDLE)
QEL_PENDING(QelSetFrequencyDomainWindowCoeff, QEL_GATE_OPEN_IDLE)

// Registers that may change while acquisition runs; Qel00000003's gate
// follows its register and starts with the open check.
QEL_PENDING(Qel00000008, QEL_GATE_OPEN)
QEL_PENDING(Qel00000011, QEL_GATE_OPEN)
QEL_PENDING(Qel00000016, QEL_GATE_OPEN)
QEL_PENDING(Qel00000003, QEL_GATE_OPEN)

// Getters.
QEL_PENDING(QelGetSampleRate, QEL_GATE_OPEN)
QEL_PENDING(QelGetBlockSize, QEL_GATE_OPEN)
QEL_PENDING_AS(QelGetTimeDomainBlockSize, "QelGetBlockSize", QEL_GATE_OPEN)
QEL_PENDING_AS(QelGetFrequencyDomainBlockSize, "QelGetBlockSize", QEL_GATE_OPEN)
QEL_PENDING(QelGetTimeDomainEnabled, QEL_GATE_OPEN)
QEL_PENDING(QelGetFrequencyDomainEnabled, QEL_GATE_OPEN)
QEL_PENDING(QelGetFrequencyDomainOverlapEnabled, QEL_GATE_OPEN)
QEL_PENDING(QelGetFrequencyDomainWindowType, QEL_GATE_OPEN)
QEL_PENDING_AS(QelGetTimeDomainFrameOrder, "QelGetTransposeEnabled", QEL_GATE_OPEN)
QEL_PENDING(QelGetTimeDomainTakeFrames, QEL_GATE_OPEN)
QEL_PENDING(QelGetTimeDomainSkipFrames, QEL_GATE_OPEN)
QEL_PENDING_AS(QelGetTimeDomainFrameBufferSize, "QelGetTimeDomainFrameBufferNumFrames", QEL_GATE_OPEN)
QEL_PENDING(QelGetFrequencyDomainFrameBufferSize, QEL_GATE_OPEN)
QEL_PENDING(QelGetCameraEnabled, QEL_GATE_OPEN)
QEL_PENDING(QelGetCameraId, QEL_GATE_OPEN)
QEL_PENDING(QelGetImageFormat, QEL_GATE_OPEN)
QEL_PENDING(_QelGetImageColorMode, QEL_GATE_OPEN)
QEL_PENDING(QelGetJpgCompression, QEL_GATE_OPEN)
QEL_PENDING(QelGetPngCompression, QEL_GATE_OPEN)
QEL_PENDING(QelGetFramesPerImage, QEL_GATE_OPEN)
QEL_PENDING(QelGetMicrophoneCount, QEL_GATE_OPEN)

// Registers and camera properties.
QEL_PENDING(Qel00000002, QEL_GATE_OPEN)
QEL_PENDING(QelSetImageBrightness, QEL_GATE_OPEN)
QEL_PENDING(QelSetImageContrast, QEL_GATE_OPEN)
QEL_PENDING(QelSetImageSaturation, QEL_GATE_OPEN)
QEL_PENDING(QelSetImageHue, QEL_GATE_OPEN)
QEL_PENDING(QelSetImageGain, QEL_GATE_OPEN)
QEL_PENDING(QelSetImageSharpness, QEL_GATE_OPEN)
QEL_PENDING(QelSetImageGamma, QEL_GATE_OPEN)
QEL_PENDING(QelGetImageBrightness, QEL_GATE_OPEN)
QEL_PENDING(QelGetImageContrast, QEL_GATE_OPEN)
QEL_PENDING(QelGetImageSaturation, QEL_GATE_OPEN)
QEL_PENDING(QelGetImageHue, QEL_GATE_OPEN)
QEL_PENDING(QelGetImageGain, QEL_GATE_OPEN)
QEL_PENDING(QelGetImageSharpness, QEL_GATE_OPEN)
QEL_PENDING(QelGetImageGamma, QEL_GATE_OPEN)
QEL_PENDING_SILENT(Qel00000070, QEL_GATE_OPEN)
QEL_PENDING_SILENT(Qel00000071, QEL_GATE_OPEN)
QEL_PENDING(QelSetImageProperty, QEL_GATE_OPEN)
QEL_PENDING(QelGetImageProperty, QEL_GATE_OPEN)
QEL_PENDING(Qel00000228, QEL_GATE_OPEN)
QEL_PENDING_SILENT(Qel00000229, QEL_GATE_OPEN)
QEL_PENDING_AS(QelGetCameraResolutionEx, "QelGetCameraResolution", QEL_GATE_OPEN)
QEL_PENDING(QelGetCameraResolution, QEL_GATE_OPEN)
QEL_PENDING(QelGetSampleRateList, QEL_GATE_OPEN)

// Obsolete calls: no gate.
QEL_PENDING(Qel00000020, QEL_GATE_NONE)
QEL_PENDING(Qel00000022, QEL_GATE_NONE)
QEL_PENDING(Qel00000024, QEL_GATE_NONE)
QEL_PENDING(Qel00000025, QEL_GATE_NONE)
QEL_PENDING(Qel00000026, QEL_GATE_NONE)
QEL_PENDING(Qel00000921, QEL_GATE_NONE)
QEL_PENDING(Qel00000922, QEL_GATE_NONE)

// Records its own name, then runs Qel00000921 (which records its own).
QEL_EXPORT uint32_t Qel00000021(void) {
  ErrorSetCaller("Qel00000021");
  return Qel00000921();
}
