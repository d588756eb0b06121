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
/* Acquisition settings. Setters write the library's copy of the register
 * and the device; getters answer from the copy and leave their preset in
 * the output when they fail. */
uint32_t QelSetSampleRate(uint32_t rate);
uint32_t QelGetSampleRate(uint32_t* rate);
/* Rates of the array's family; a list too small fails with count set to
 * the entries needed. */
uint32_t QelGetSampleRateList(uint32_t* list, uint32_t size, uint32_t* count);
uint32_t QelSetBlockSize(uint32_t size); /* 64, 128, ..., 2048 */
uint32_t QelSetTimeDomainBlockSize(uint32_t size);
uint32_t QelSetFrequencyDomainBlockSize(uint32_t size);
uint32_t QelGetBlockSize(uint32_t* size);
uint32_t QelGetTimeDomainBlockSize(uint32_t* size);
uint32_t QelGetFrequencyDomainBlockSize(uint32_t* size);
uint32_t QelSetTimeDomainEnabled(uint32_t on);
uint32_t QelGetTimeDomainEnabled(uint32_t* on);
uint32_t QelSetFrequencyDomainEnabled(uint32_t on);
uint32_t QelGetFrequencyDomainEnabled(uint32_t* on);
uint32_t QelSetFrequencyDomainOverlapEnabled(uint32_t on);
uint32_t QelGetFrequencyDomainOverlapEnabled(uint32_t* on);
uint32_t QelSetFrequencyDomainWindowType(uint32_t type); /* 0 to 4 */
uint32_t QelGetFrequencyDomainWindowType(uint32_t* type);
/* A custom window of at least block-size coefficients; type 1 afterwards. */
uint32_t QelSetFrequencyDomainWindowCoeff(const float* coeffs, uint32_t n);
uint32_t QelSetTimeDomainFrameOrder(uint32_t order); /* 0 block, 1 scan */
uint32_t QelGetTimeDomainFrameOrder(uint32_t* order);
uint32_t QelSetTimeDomainTakeFrames(uint32_t n); /* 0 to 63 */
uint32_t QelGetTimeDomainTakeFrames(uint32_t* n);
uint32_t QelSetTimeDomainSkipFrames(uint32_t n); /* 0 to 63 */
uint32_t QelGetTimeDomainSkipFrames(uint32_t* n);
uint32_t QelSetTimeDomainFrameBufferSize(uint32_t frames);
uint32_t QelGetTimeDomainFrameBufferSize(uint32_t* frames);
uint32_t QelSetFrequencyDomainFrameBufferSize(uint32_t frames);
uint32_t QelGetFrequencyDomainFrameBufferSize(uint32_t* frames);
uint32_t QelGetMicrophoneCount(uint32_t* count);
uint32_t Qel00000008(uint32_t on);
uint32_t Qel00000011(uint32_t on);
uint32_t Qel00000320(uint32_t chip);
/* Any register: write through the copy, and read from the service. */
uint32_t Qel00000003(uint32_t reg, uint32_t value);
uint32_t Qel00000002(uint32_t reg, uint32_t* value, uint32_t* valid);

/* Camera settings. */
uint32_t QelSetCameraEnabled(uint32_t on);
uint32_t QelGetCameraEnabled(uint32_t* on);
uint32_t QelSetCameraId(uint32_t id);
uint32_t QelGetCameraId(uint32_t* id);
uint32_t QelSetCameraResolution(uint32_t code); /* 100 to 107 */
uint32_t QelGetCameraResolution(uint32_t* code);
uint32_t QelGetCameraResolutionEx(uint32_t* width, uint32_t* height, uint32_t* code);
uint32_t QelSetImageFormat(uint32_t format); /* 1, 2, 3, 4, 9 */
uint32_t QelGetImageFormat(uint32_t* format);
uint32_t _QelSetImageColorMode(uint32_t mode); /* 1, 16 */
uint32_t _QelGetImageColorMode(uint32_t* mode);
uint32_t QelSetJpgCompression(uint32_t value);
uint32_t QelGetJpgCompression(uint32_t* value);
uint32_t QelSetPngCompression(uint32_t value);
uint32_t QelGetPngCompression(uint32_t* value);
uint32_t QelSetFramesPerImage(uint32_t n);
uint32_t QelGetFramesPerImage(uint32_t* n);
uint32_t Qel00000016(uint32_t on);

/* Camera image properties in percent of their range (above 100: unset). */
uint32_t QelSetImageBrightness(uint32_t percent);
uint32_t QelGetImageBrightness(uint32_t* percent);
uint32_t QelSetImageContrast(uint32_t percent);
uint32_t QelGetImageContrast(uint32_t* percent);
uint32_t QelSetImageSaturation(uint32_t percent);
uint32_t QelGetImageSaturation(uint32_t* percent);
uint32_t QelSetImageHue(uint32_t percent);
uint32_t QelGetImageHue(uint32_t* percent);
uint32_t QelSetImageGain(uint32_t percent);
uint32_t QelGetImageGain(uint32_t* percent);
uint32_t QelSetImageSharpness(uint32_t percent);
uint32_t QelGetImageSharpness(uint32_t* percent);
uint32_t QelSetImageGamma(uint32_t percent);
uint32_t QelGetImageGamma(uint32_t* percent);
/* By capture-property id. */
uint32_t Qel00000070(uint32_t id, uint32_t percent);
uint32_t Qel00000071(uint32_t id, uint32_t* percent);
/* By property code: 200 brightness, 201 contrast, 202 saturation, 203 hue,
 * 204 gain, 205 sharpness, 206 gamma. */
uint32_t QelSetImageProperty(uint32_t code, uint32_t percent); /* 0 to 100 */
uint32_t QelGetImageProperty(uint32_t code, uint32_t* percent);
/* Raw units; an unset property reads 2004318071.0. */
uint32_t Qel00000228(uint32_t code, double value);
uint32_t Qel00000229(uint32_t code, double* value);

/* Obsolete: fail at once. */
uint32_t Qel00000020(void);
uint32_t Qel00000021(void);
uint32_t Qel00000022(void);
uint32_t Qel00000024(void);
uint32_t Qel00000025(void);
uint32_t Qel00000026(void);
uint32_t Qel00000921(void);
uint32_t Qel00000922(void);

/* Status and configuration files. The status word (Qel00000007; reading it
 * clears the new-word bit) and its one-bit queries Qel000000A0 to
 * Qel000000AD, which answer 0 or 1; the state queries need a valid service;
 * versions as major, minor and build (the firmware's reads 0.0.0 while the
 * device reports its version register invalid). */
uint32_t Qel00000007(uint32_t* status);
uint32_t Qel000000A0(void); /* USB connected */
uint32_t Qel000000A1(void); /* device power on */
uint32_t Qel000000A2(void); /* configuration loaded */
uint32_t Qel000000A3(void); /* camera open */
uint32_t Qel000000A4(void); /* device open */
uint32_t Qel000000A5(void); /* device acquiring */
uint32_t Qel000000A6(void); /* blocked */
uint32_t Qel000000A7(void); /* overflow stop */
uint32_t Qel000000A8(void); /* service communicating */
uint32_t Qel000000A9(void); /* TD log open */
uint32_t Qel000000AA(void); /* FD log open */
uint32_t Qel000000AB(void); /* image log open */
uint32_t Qel000000AC(void); /* new status word */
uint32_t Qel000000AD(void); /* library or service error */
uint32_t QelGetStatus(uint32_t* status, uint32_t* ok);
uint32_t QelGetUsbConnectionStatus(uint32_t* state);
uint32_t QelGetAvailabilityStatus(uint32_t* state);
uint32_t QelGetDeviceHandleStatus(uint32_t* state);
uint32_t QelGetDllVersion(uint32_t* major, uint32_t* minor, uint32_t* build);
uint32_t QelGetServiceVersion(uint32_t* major, uint32_t* minor, uint32_t* build);
uint32_t QelGetFirmwareVersion(uint32_t* major, uint32_t* minor, uint32_t* build);
/* Hardware texts of the open device, cut to size - 1 characters (size at
 * least 2). */
uint32_t QelGetArrayModel(char* buffer, uint32_t size);
uint32_t QelGetArraySerialNumber(char* buffer, uint32_t size);
uint32_t QelGetArrayDescription(char* buffer, uint32_t size);
uint32_t Qel00000104(char* buffer, uint32_t size); /* array variant */
uint32_t Qel00000036(char* buffer, uint32_t size); /* controller model */
uint32_t QelGetModel(char* buffer, uint32_t size);
uint32_t Qel00000035(char* buffer, uint32_t size); /* controller serial number */
uint32_t QelGetSerialNumber(char* buffer, uint32_t size);
uint32_t Qel00000037(char* buffer, uint32_t size); /* controller description */
uint32_t QelGetDescription(char* buffer, uint32_t size);
uint32_t Qel00000074(char* buffer, uint32_t size); /* camera model */
uint32_t Qel00000075(char* buffer, uint32_t size); /* camera manufacturer */
uint32_t Qel00000076(char* buffer, uint32_t size); /* camera serial number */
uint32_t Qel00000077(char* buffer, uint32_t size); /* camera USB name */
/* The USB bridge's serial number, cut to size - 1 characters (size at least
 * 1), and the hardware information code. */
uint32_t Qel00000204(char* buffer, uint32_t size);
uint32_t Qel00000205(uint32_t* code);
/* Fill in percent of the fullest buffer between device and application and
 * its index: 1 device FIFO, 4 TD stream, 5 FD stream, 0 all empty. */
uint32_t Qel00000056(uint32_t* percent, uint32_t* index);
uint32_t QelGetMemoryPercentUsed(uint32_t* percent);
/* Writes the device status block: words must hold 16 entries (32 bytes);
 * n := 1 when they were copied. */
uint32_t Qel00000120(uint16_t* words, uint32_t* n);
/* Image width, height, colour mode and largest size in bytes. */
uint32_t Qel00000055(uint32_t* width, uint32_t* height, uint32_t* colourMode, uint32_t* maxBytes);
uint32_t QelGetImageSize(uint32_t* maxBytes);
/* Configuration XML: saved to or loaded from a file (a "C:\..." path is
 * mapped below the system's root, any other is used as given), its length
 * with the NUL (needs no service), loaded from a text, copied out cut to
 * size - 1 characters. Loading takes the settings and sends the library's
 * whole configuration to the service. */
uint32_t QelSaveConfiguration(const char* path);
uint32_t QelLoadConfiguration(const char* path);
uint32_t Qel00000030(uint32_t* size);
uint32_t Qel00000031(const char* xml);
uint32_t Qel00000032(char* buffer, uint32_t size);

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

/* Flash access: microphone calibration, coordinates, camera data, the OEM
 * and general-purpose areas, configuration subsectors and the factory
 * initialisation of controller and array. Every transfer is one whole
 * 4096-byte subsector through the service.
 *
 * The OEM area selectors and access codes and the erase confirmation are
 * fixed, published values. They guard against an accidental call (a wrong
 * area, an erase by mistake); they are not access control, and the service
 * does not check them: it checks only the area an address lies in. */
#define QEL_OEM_SELECTOR_AREA0 0x4F454D30u /* general-purpose area, 0xFFFE0000 */
#define QEL_OEM_CODE_AREA0 0x47503030u
#define QEL_OEM_SELECTOR_AREA1 0x4F454D31u /* OEM area 1, 0xFFFE1000 */
#define QEL_OEM_CODE_AREA1 0x4F454D41u
#define QEL_OEM_SELECTOR_AREA2 0x4F454D32u /* OEM area 2, 0xFFFE2000 */
#define QEL_OEM_CODE_AREA2 0x4F454D42u
#define QEL_FLASH_ERASE_CONFIRM 0x45524153u
/* Coefficients in [0.5, 1.5); counts read or written come back in the last
 * argument. */
uint32_t Qel00000013(double* coeffs, uint32_t n, uint32_t* read);    /* calibration in use */
uint32_t Qel00000112(double* coeffs, uint32_t n, uint32_t* read);    /* factory calibration */
uint32_t Qel00000010(double* coeffs, uint32_t n, uint32_t* written); /* write and install */
uint32_t Qel00000110(double* coeffs, uint32_t n, uint32_t* written); /* factory, in use, install */
uint32_t Qel00000012(void);                                          /* restore the factory calibration */
/* Coordinates in mm, at most 960. */
uint32_t Qel00000106(float* x, float* y, uint32_t n, uint32_t* written);
uint32_t QelGetMicrophoneCoordinates(float* x, float* y, uint32_t xSize, uint32_t ySize, uint32_t* xN, uint32_t* yN);
/* Camera calibration: 14, 17, 21 or 23 values as their 64-bit patterns. */
uint32_t Qel00000115(uint64_t* values, uint32_t n, uint32_t* written);
uint32_t Qel00000116(double* values, uint32_t n, uint32_t* read);
uint32_t Qel00000222(const char* model, const char* maker, const char* serial, const char* usbName);
uint32_t Qel00000225(char* model, char* maker, char* serial, char* usbName, uint32_t size);
uint32_t Qel00000223(uint32_t n, uint16_t* ids, float* min, float* max); /* at most 21 ranges */
uint32_t Qel00000224(uint32_t n, uint32_t* count, uint16_t* ids, float* min, float* max);
/* Whole areas of 4096 bytes (size at least 4096). */
uint32_t Qel00000081(uint8_t* buffer, uint32_t size, uint32_t* n); /* read the general-purpose area */
uint32_t Qel00000080(uint8_t* buffer, uint32_t size, uint32_t* n); /* write it */
uint32_t Qel00003202(uint32_t selector, uint8_t* buffer, uint32_t size, uint32_t* n); /* read OEM area 1 */
uint32_t Qel00003201(uint32_t selector, uint8_t* buffer, uint32_t size, uint32_t* n); /* read OEM area 2 */
uint32_t Qel00003102(uint32_t selector, uint8_t* buffer, uint32_t size, uint32_t* n); /* write OEM area 1 */
uint32_t Qel00003101(uint32_t selector, uint8_t* buffer, uint32_t size, uint32_t* n); /* write OEM area 2 */
/* The subsector holding address: configuration area only, or any area
 * above the program. */
uint32_t Qel00000240(uint32_t address, uint8_t* buffer);
uint32_t Qel00000250(uint32_t address, uint8_t* buffer);
uint32_t Qel00000201(uint32_t* format); /* 1 or 2 */
uint32_t Qel00000023(uint32_t confirm); /* erase the configuration area */
/* Factory initialisation, device closed; strings of at most 255 bytes. The
 * device is closed afterwards. */
uint32_t Qel00000100(const char* model, const char* serial, const char* description);
uint32_t Qel00000101(const char* model, const char* serial, const char* description, const char* variant);

#ifdef __cplusplus
}
#endif

#endif
