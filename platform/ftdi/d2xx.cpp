/*
 * Forwards each D2XX call, arguments unchanged, to the backend current at that moment and returns
 * its status. Nothing is stored or checked here, so a handle must be used while the backend that
 * opened it is still the current one.
 */
#include "platform/ftdi/d2xx.h"

#include "platform/ftdi/ft_backend.h"

// In the by-index form arg1 is a number in pointer clothing, so it must not be dereferenced on the
// way through.
FT_STATUS FT_ListDevices(void* arg1, void* arg2, DWORD flags) {
  return QelFtCurrentBackend().ListDevices(arg1, arg2, flags);
}

FT_STATUS FT_OpenEx(void* arg1, DWORD flags, FT_HANDLE* handle) {
  return QelFtCurrentBackend().OpenEx(arg1, flags, handle);
}

FT_STATUS FT_Close(FT_HANDLE handle) { return QelFtCurrentBackend().Close(handle); }

// In D2XX a read that times out can still return FT_OK, so compare bytesReturned with bytesToRead.
FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, DWORD bytesToRead, DWORD* bytesReturned) {
  return QelFtCurrentBackend().Read(handle, buffer, bytesToRead, bytesReturned);
}

FT_STATUS FT_Write(FT_HANDLE handle, void* buffer, DWORD bytesToWrite, DWORD* bytesWritten) {
  return QelFtCurrentBackend().Write(handle, buffer, bytesToWrite, bytesWritten);
}

FT_STATUS FT_GetQueueStatusEx(FT_HANDLE handle, DWORD* rxBytes) {
  return QelFtCurrentBackend().GetQueueStatusEx(handle, rxBytes);
}

// The bits combine: FT_PURGE_RX | FT_PURGE_TX, which is 3, empties both directions.
FT_STATUS FT_Purge(FT_HANDLE handle, ULONG mask) { return QelFtCurrentBackend().Purge(handle, mask); }

FT_STATUS FT_SetBitMode(FT_HANDLE handle, UCHAR mask, UCHAR mode) {
  return QelFtCurrentBackend().SetBitMode(handle, mask, mode);
}

// Despite its name, the D2XX call gives the momentary pin levels, not the mode set before.
FT_STATUS FT_GetBitMode(FT_HANDLE handle, UCHAR* pins) { return QelFtCurrentBackend().GetBitMode(handle, pins); }

FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, UCHAR ms) { return QelFtCurrentBackend().SetLatencyTimer(handle, ms); }

FT_STATUS FT_SetFlowControl(FT_HANDLE handle, USHORT mode, UCHAR xon, UCHAR xoff) {
  return QelFtCurrentBackend().SetFlowControl(handle, mode, xon, xoff);
}

FT_STATUS FT_SetUSBParameters(FT_HANDLE handle, ULONG inTransferSize, ULONG outTransferSize) {
  return QelFtCurrentBackend().SetUsbParameters(handle, inTransferSize, outTransferSize);
}

FT_STATUS FT_SetTimeouts(FT_HANDLE handle, ULONG readTimeoutMs, ULONG writeTimeoutMs) {
  return QelFtCurrentBackend().SetTimeouts(handle, readTimeoutMs, writeTimeoutMs);
}
