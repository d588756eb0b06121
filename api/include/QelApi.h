/* QelApi client library: C interface. Every function returns a 32-bit
 * result code (0 for success, see QelApiErrors.h) unless noted. Call the
 * library from one application thread at a time. */
#ifndef QEL_API_H
#define QEL_API_H

#include <stdint.h>

#include "QelApiErrors.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Last error and last call. */
uint32_t QelGetLastError(void);
uint32_t Qel00000040(void); /* the last error with its raising-site bits */
void QelGetLastErrorString(char* buffer, uint32_t size);
/* The message of a code; returns 0 (copied whole), 80 (cut to the buffer)
 * or, for an unknown code, the length of its "Unknown error" text. */
uint32_t Qel0000020A(uint32_t code, char* buffer, uint32_t size);
void Qel00000210(char* buffer, uint32_t size); /* name of the last call */

/* Test hooks. */
uint32_t Qel00000130(void);
void Qel00000131(uint32_t value);
uint32_t Qel00000132(uint32_t a, uint32_t b, uint32_t* milliseconds);
uint32_t Qel00000133(uint32_t value);

/* Device life. */
uint32_t QelOpen(void);
uint32_t QelClose(void);
uint32_t QelStart(void);
uint32_t QelStartInput(void);
uint32_t Qel00000001(uint32_t command);
uint32_t QelStop(void);
uint32_t QelStopInput(void);
uint32_t Qel00000004(uint32_t which);
uint32_t Qel00000041(void);
uint32_t Qel00000042(void);
uint32_t Qel00000300(uint32_t code, uint32_t value);
uint32_t QelSetPowerState(const char* serial, uint32_t on);

/* Frame and image reading. Frame sizes count 32-bit values, image and raw
 * sizes bytes; the counts receive frames read and image bytes. A wait of 0
 * reads what is there; any other value waits up to 1 s per stream for the
 * frames asked, and 1 also waits up to 5 s for the first data after a start. */
uint32_t QelRead(float* fd, uint32_t fdSize, uint32_t* fdRead, int32_t* td, uint32_t tdSize, uint32_t* tdRead,
                 uint8_t* image, uint32_t imageSize, uint32_t* imageRead, uint32_t wait);
/* As QelRead without images, in the frame order given (0 block, 1 scan),
 * with the FD values divided by the block size as integers. */
uint32_t QelReadFrames(int32_t* td, float* fd, uint32_t tdSize, uint32_t fdSize, uint32_t* tdRead,
                       uint32_t* fdRead, uint32_t frameOrder, uint32_t wait);
uint32_t QelGetTimeDomainFramesAvailable(uint32_t* n);
uint32_t QelGetFrequencyDomainFramesAvailable(uint32_t* n);
uint32_t QelGetTimeDomainFrameBufferAvailable(uint32_t* n);
uint32_t QelGetFrequencyDomainFrameBufferAvailable(uint32_t* n);
uint32_t QelCaptureImage(uint8_t* buffer, uint32_t size, uint32_t* n);
uint32_t Qel00000140(uint8_t* buffer, uint32_t size, uint32_t* n); /* raw USB bytes */
uint32_t Qel00000009(uint32_t* frame, uint32_t rows, uint32_t columns); /* transpose in place */

#ifdef __cplusplus
}
#endif

#endif
