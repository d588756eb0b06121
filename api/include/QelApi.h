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

/* Data-log names and root. Names and the root are Windows-form texts
 * ("C:\Data\Orvane"); text queries cut to size - 1 characters. The
 * numbered forms take the log mask: 1 TD, 2 FD, 16 image, 4 status. */
uint32_t QelSetLogfileName(const char* name);
uint32_t QelSetTimeDomainLogfileName(const char* name);
uint32_t QelSetFrequencyDomainLogfileName(const char* name);
uint32_t QelSetImageLogfileName(const char* name);
uint32_t Qel00000170(const char* name, uint32_t mask);
uint32_t QelGetLogfileName(char* buffer, uint32_t size);
uint32_t QelGetTimeDomainLogfileName(char* buffer, uint32_t size);
uint32_t QelGetFrequencyDomainLogfileName(char* buffer, uint32_t size);
uint32_t QelGetImageLogfileName(char* buffer, uint32_t size);
uint32_t Qel00000171(char* buffer, uint32_t size, uint32_t mask);
uint32_t QelSetLogfileRoot(const char* path);
uint32_t QelSetLogfilePath(const char* path);
uint32_t QelGetLogfileRoot(char* buffer, uint32_t size);
uint32_t QelGetLogfilePath(char* buffer, uint32_t size);

/* Data-log start and stop; requested logs begin with acquisition, the
 * status log at once. */
uint32_t Qel00000150(uint32_t mask);
uint32_t Qel00000160(uint32_t mask);
uint32_t QelStartLogging(void);
uint32_t QelStartTimeDomainLogging(void);
uint32_t QelStartFrequencyDomainLogging(void);
uint32_t QelStartImageLogging(void);
uint32_t QelStopLogging(void);
uint32_t QelStopTimeDomainLogging(void);
uint32_t QelStopFrequencyDomainLogging(void);
uint32_t QelStopImageLogging(void);

/* Playback: recorded data-log files in place of the device, until
 * acquisition stops. */
uint32_t QelSetTimeDomainSourceFile(const char* path, uint32_t* set);
uint32_t QelSetFrequencyDomainSourceFile(const char* path, uint32_t* set);
uint32_t QelSetImageSourceFile(const char* path, uint32_t* set);
uint32_t QelGetTimeDomainSourceFile(char* buffer, uint32_t size, uint32_t* inUse);
uint32_t QelGetFrequencyDomainSourceFile(char* buffer, uint32_t size, uint32_t* inUse);
uint32_t QelGetImageSourceFile(char* buffer, uint32_t size, uint32_t* inUse);

#ifdef __cplusplus
}
#endif

#endif
