// Exports of the client library that the module calls and whose prototypes
// are not in the public header yet: status, versions, identity texts,
// memory, image size and configuration files.
#pragma once

#include <stdint.h>

extern "C" {
uint32_t QelGetStatus(uint32_t* status, uint32_t* ok);
uint32_t QelGetUsbConnectionStatus(uint32_t* state);
uint32_t QelGetAvailabilityStatus(uint32_t* state);
uint32_t QelGetDeviceHandleStatus(uint32_t* state);
uint32_t QelGetDllVersion(uint32_t* major, uint32_t* minor, uint32_t* build);
uint32_t QelGetServiceVersion(uint32_t* major, uint32_t* minor, uint32_t* build);
uint32_t QelGetFirmwareVersion(uint32_t* major, uint32_t* minor, uint32_t* build);
uint32_t QelGetArrayDescription(char* buffer, uint32_t size);
uint32_t QelGetArraySerialNumber(char* buffer, uint32_t size);
uint32_t QelGetArrayModel(char* buffer, uint32_t size);
uint32_t QelGetMemoryPercentUsed(uint32_t* percent);
uint32_t QelGetImageSize(uint32_t* bytes);
uint32_t QelSaveConfiguration(const char* path);
uint32_t QelLoadConfiguration(const char* path);
}
