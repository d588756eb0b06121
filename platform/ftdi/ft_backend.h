// The seam behind the D2XX calls: one backend answers every call of the
// process. It is chosen once, at the first call, by QEL_FTDI_BACKEND: "none"
// (also when unset or empty: no devices) or the name of a registered backend
// ("sim" when the simulated hardware is linked in). Tests install their own
// backend instead.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ftdi/d2xx.h"

class QelFtBackend {
 public:
  virtual ~QelFtBackend() = default;

  virtual FT_STATUS ListDevices(void* arg1, void* arg2, DWORD flags) = 0;
  virtual FT_STATUS OpenEx(void* arg1, DWORD flags, FT_HANDLE* handle) = 0;
  virtual FT_STATUS Close(FT_HANDLE handle) = 0;
  virtual FT_STATUS Read(FT_HANDLE handle, void* buffer, DWORD size, DWORD* done) = 0;
  virtual FT_STATUS Write(FT_HANDLE handle, const void* buffer, DWORD size, DWORD* done) = 0;
  virtual FT_STATUS GetQueueStatusEx(FT_HANDLE handle, DWORD* rxBytes) = 0;
  virtual FT_STATUS Purge(FT_HANDLE handle, ULONG mask) = 0;
  virtual FT_STATUS SetBitMode(FT_HANDLE handle, UCHAR mask, UCHAR mode) = 0;
  virtual FT_STATUS GetBitMode(FT_HANDLE handle, UCHAR* pins) = 0;
  virtual FT_STATUS SetLatencyTimer(FT_HANDLE handle, UCHAR ms) = 0;
  virtual FT_STATUS SetFlowControl(FT_HANDLE handle, USHORT mode, UCHAR xon, UCHAR xoff) = 0;
  virtual FT_STATUS SetUsbParameters(FT_HANDLE handle, ULONG in, ULONG out) = 0;
  virtual FT_STATUS SetTimeouts(FT_HANDLE handle, ULONG readMs, ULONG writeMs) = 0;
};

// The driver calls, for backends that log them or make them fail on
// purpose.
enum class QelFtCall {
  ListDevices,
  OpenEx,
  Close,
  Read,
  Write,
  GetQueueStatus,
  Purge,
  SetBitMode,
  GetBitMode,
  SetLatencyTimer,
  SetFlowControl,
  SetUsbParameters,
  SetTimeouts,
  Sleep,  // not a driver call: a sleep noted by a test clock
};

// One FTDI bridge as FT_ListDevices shows it.
struct QelFtListEntry {
  std::string description;
  std::string serial;
};

// How FT_ListDevices fills a text buffer.
enum class QelFtTextFill {
  Terminated,  // at most size - 1 characters and a terminator, as the driver does
  Raw,         // the text and its terminator cut at the buffer size: a text that
               // fills the buffer stays unterminated (a driver the caller must
               // not trust)
};

// Answers FT_ListDevices over a list of bridges: the count, or the
// description or serial number of the bridge at an index (FT_DEVICE_NOT_FOUND
// beyond the list). Unknown flags and null pointers give FT_INVALID_PARAMETER.
FT_STATUS QelFtAnswerList(void* arg1, void* arg2, DWORD flags, const std::vector<QelFtListEntry>& entries,
                          QelFtTextFill fill = QelFtTextFill::Terminated);

using QelFtBackendFactory = std::unique_ptr<QelFtBackend> (*)();

// Makes a backend selectable by name. Registered during static
// initialisation by the library that provides it; a later registration of
// the same name replaces the earlier one.
void QelFtRegisterBackend(const char* name, QelFtBackendFactory factory);

// The backend of the process: the test backend when one is installed, else
// the one QEL_FTDI_BACKEND names, created at the first call. An unknown name
// is logged as an error (platform/log) and answered like "none".
QelFtBackend& QelFtCurrentBackend();

// Test hook: answers every call with this backend (not owned) until it is
// removed with nullptr.
void QelFtSetBackendForTest(QelFtBackend* backend);
