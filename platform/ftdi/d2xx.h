// The FTDI D2XX calls the service uses, with their types, flags and status
// values. Each call is answered by the backend chosen for the process
// (ft_backend.h): no devices, the simulated hardware, or a recording backend
// in unit tests.
#pragma once

#include <cstdint>

#include "platform/kernel/win_types.h"

using ULONG = uint32_t;
using USHORT = uint16_t;
using UCHAR = uint8_t;
using FT_STATUS = ULONG;
using FT_HANDLE = void*;

// Status values.
enum : FT_STATUS {
  FT_OK = 0,
  FT_INVALID_HANDLE = 1,
  FT_DEVICE_NOT_FOUND = 2,
  FT_DEVICE_NOT_OPENED = 3,
  FT_IO_ERROR = 4,
  FT_INSUFFICIENT_RESOURCES = 5,
  FT_INVALID_PARAMETER = 6,
  FT_INVALID_BAUD_RATE = 7,
  FT_DEVICE_NOT_OPENED_FOR_ERASE = 8,
  FT_DEVICE_NOT_OPENED_FOR_WRITE = 9,
  FT_FAILED_TO_WRITE_DEVICE = 10,
  FT_EEPROM_READ_FAILED = 11,
  FT_EEPROM_WRITE_FAILED = 12,
  FT_EEPROM_ERASE_FAILED = 13,
  FT_EEPROM_NOT_PRESENT = 14,
  FT_EEPROM_NOT_PROGRAMMED = 15,
  FT_INVALID_ARGS = 16,
  FT_NOT_SUPPORTED = 17,
  FT_OTHER_ERROR = 18,
};

// FT_ListDevices and FT_OpenEx flags.
inline constexpr DWORD FT_LIST_NUMBER_ONLY = 0x80000000;
inline constexpr DWORD FT_LIST_BY_INDEX = 0x40000000;
inline constexpr DWORD FT_OPEN_BY_SERIAL_NUMBER = 1;
inline constexpr DWORD FT_OPEN_BY_DESCRIPTION = 2;

// Text sizes that FT_ListDevices writes at most, terminator included.
inline constexpr DWORD FT_DESCRIPTION_BYTES = 64;
inline constexpr DWORD FT_SERIAL_NUMBER_BYTES = 16;

// FT_Purge mask bits.
inline constexpr ULONG FT_PURGE_RX = 1;
inline constexpr ULONG FT_PURGE_TX = 2;

// FT_SetBitMode modes.
inline constexpr UCHAR FT_BITMODE_RESET = 0x00;
inline constexpr UCHAR FT_BITMODE_CBUS_BITBANG = 0x20;
inline constexpr UCHAR FT_BITMODE_SYNC_FIFO = 0x40;

// FT_SetFlowControl modes.
inline constexpr USHORT FT_FLOW_NONE = 0x0000;

// FT_ListDevices: with FT_LIST_NUMBER_ONLY arg1 is a DWORD* receiving the
// number of devices; with FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION or
// | FT_OPEN_BY_SERIAL_NUMBER arg1 is the index (as a pointer value) and arg2
// a buffer of FT_DESCRIPTION_BYTES or FT_SERIAL_NUMBER_BYTES.
FT_STATUS FT_ListDevices(void* arg1, void* arg2, DWORD flags);
// Opens the device whose serial number is the text at arg1
// (FT_OPEN_BY_SERIAL_NUMBER).
FT_STATUS FT_OpenEx(void* arg1, DWORD flags, FT_HANDLE* handle);
FT_STATUS FT_Close(FT_HANDLE handle);
FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, DWORD bytesToRead, DWORD* bytesReturned);
FT_STATUS FT_Write(FT_HANDLE handle, void* buffer, DWORD bytesToWrite, DWORD* bytesWritten);
FT_STATUS FT_GetQueueStatusEx(FT_HANDLE handle, DWORD* rxBytes);
FT_STATUS FT_Purge(FT_HANDLE handle, ULONG mask);
FT_STATUS FT_SetBitMode(FT_HANDLE handle, UCHAR mask, UCHAR mode);
FT_STATUS FT_GetBitMode(FT_HANDLE handle, UCHAR* pins);
FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, UCHAR ms);
FT_STATUS FT_SetFlowControl(FT_HANDLE handle, USHORT mode, UCHAR xon, UCHAR xoff);
FT_STATUS FT_SetUSBParameters(FT_HANDLE handle, ULONG inTransferSize, ULONG outTransferSize);
FT_STATUS FT_SetTimeouts(FT_HANDLE handle, ULONG readTimeoutMs, ULONG writeTimeoutMs);
