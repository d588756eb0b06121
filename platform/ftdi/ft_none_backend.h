// The backend of a machine without FTDI devices: lists none, opens none and
// refuses every handle.
#pragma once

#include "platform/ftdi/ft_backend.h"

// Answers for a process that has no bridge to talk to. Listing and opening check their arguments,
// so a null pointer gives another status than a missing device. As OpenEx never hands out a
// handle, none can be valid here, and the calls that take one ignore their arguments.
class QelFtNoneBackend final : public QelFtBackend {
 public:
  FT_STATUS ListDevices(void* arg1, void* arg2, DWORD flags) override;
  FT_STATUS OpenEx(void* arg1, DWORD flags, FT_HANDLE* handle) override;
  FT_STATUS Close(FT_HANDLE) override { return FT_INVALID_HANDLE; }
  // The count behind the last pointer is not written, so callers must look at the status first.
  FT_STATUS Read(FT_HANDLE, void*, DWORD, DWORD*) override { return FT_INVALID_HANDLE; }
  FT_STATUS Write(FT_HANDLE, const void*, DWORD, DWORD*) override { return FT_INVALID_HANDLE; }
  FT_STATUS GetQueueStatusEx(FT_HANDLE, DWORD*) override { return FT_INVALID_HANDLE; }
  FT_STATUS Purge(FT_HANDLE, ULONG) override { return FT_INVALID_HANDLE; }
  FT_STATUS SetBitMode(FT_HANDLE, UCHAR, UCHAR) override { return FT_INVALID_HANDLE; }
  FT_STATUS GetBitMode(FT_HANDLE, UCHAR*) override { return FT_INVALID_HANDLE; }
  FT_STATUS SetLatencyTimer(FT_HANDLE, UCHAR) override { return FT_INVALID_HANDLE; }
  FT_STATUS SetFlowControl(FT_HANDLE, USHORT, UCHAR, UCHAR) override { return FT_INVALID_HANDLE; }
  FT_STATUS SetUsbParameters(FT_HANDLE, ULONG, ULONG) override { return FT_INVALID_HANDLE; }
  FT_STATUS SetTimeouts(FT_HANDLE, ULONG, ULONG) override { return FT_INVALID_HANDLE; }
};
