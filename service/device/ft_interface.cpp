/*
 * Wraps the D2XX driver calls so that callers see exceptions instead of status values, and builds
 * the power, flash-select and reset sequences out of those wrappers. A wrapper opens a trace
 * scope, calls the driver and passes the status through Check, which throws the mapped code. The
 * sequences block the calling thread through their sleeps, and a throw part way leaves the pins as
 * the last write set them. The only state kept between calls is the startup flash id, which
 * SelectFlash stores and the Series 2 power-on reads.
 */
#include "service/device/ft_interface.h"

#include <cstdio>
#include <cstring>

#include "common/runtime/log.h"
#include "common/runtime/qel_time.h"
#include "service/host/call_trace.h"

namespace {

// Call-trace codes of the FTDI access class.
constexpr uint32_t kTraceBytesAvailable = 0x800;
constexpr uint32_t kTraceCloseHandle = 0x801;
constexpr uint32_t kTraceFlush = 0x803;
constexpr uint32_t kTraceGetCBusState = 0x804;
constexpr uint32_t kTraceGetDesc = 0x805;
constexpr uint32_t kTraceGetSn = 0x807;
constexpr uint32_t kTraceListDevices = 0x808;
constexpr uint32_t kTraceOpenHandle = 0x809;
constexpr uint32_t kTraceRead = 0x80A;
constexpr uint32_t kTraceSetCBusState = 0x80E;
constexpr uint32_t kTraceSetFlowControl = 0x80F;
constexpr uint32_t kTraceSetLatencyTimer = 0x810;
constexpr uint32_t kTraceSetSyncFifoMode = 0x812;
constexpr uint32_t kTraceSetTimeouts = 0x813;
constexpr uint32_t kTraceSetUsbParameters = 0x814;
constexpr uint32_t kTraceWrite = 0x816;
// Both power sequences share the device object's class.
constexpr uint32_t kTracePowerState = 0x407;

// Sleeps of the sequences, in milliseconds.
constexpr int kCBusSettleMs = 100;
constexpr int kSyncFifoSettleMs = 1000;
constexpr int kSeries1StageMs = 500;
constexpr int kToggleGapMs = 50;

// Text buffer for FT_ListDevices: the driver writes at most 64 bytes; one
// more byte keeps a terminator behind whatever it wrote.
constexpr size_t kListTextBytes = FT_DESCRIPTION_BYTES + 1;

// Throws before the caller reaches its next line, so wrappers that copy a result out after Check
// leave the caller's variable untouched on failure.
void Check(FT_STATUS status) {
  if (status != FT_OK) QelThrow(FtInterface::MapFtToQelError(status));
}

// The format must hold exactly one %p; a longer line is cut to 63 characters.
std::string LogPointerLine(const char* format, FT_HANDLE handle) {
  char text[64];
  std::snprintf(text, sizeof text, format, handle);
  return text;
}

// The text FT_ListDevices wrote for a bridge, read within the buffer.
std::string ListText(uint16_t index, DWORD flags) {
  char buffer[kListTextBytes] = {};
  // With FT_LIST_BY_INDEX the driver takes the index itself in the pointer argument, not the
  // address of one.
  Check(FT_ListDevices(reinterpret_cast<void*>(static_cast<uintptr_t>(index)), buffer, FT_LIST_BY_INDEX | flags));
  buffer[kListTextBytes - 1] = '\0';
  return std::string(buffer, strnlen(buffer, kListTextBytes - 1));
}

}  // namespace

QelErrorCode FtInterface::MapFtToQelError(FT_STATUS status) {
  switch (status) {
    case FT_OK:
      return QEL_ERR_NONE;
    case FT_INVALID_HANDLE:
      return QEL_ERR_INVALID_HANDLE;
    case FT_DEVICE_NOT_FOUND:
      return QEL_ERR_INVALID_DEVICE;
    case FT_DEVICE_NOT_OPENED:
      return QEL_ERR_USB_NOT_OPENED;
    case FT_IO_ERROR:
      return QEL_ERR_IO;
    case FT_INSUFFICIENT_RESOURCES:
      return QEL_ERR_RESOURCES;
    case FT_INVALID_PARAMETER:
      return QEL_ERR_INVALID_IO_PARAMETER;
    // Statuses without a case of their own share this code, so the original number is lost to
    // whoever catches it.
    default:
      return QEL_ERR_CODING_DEFAULT;
  }
}

int32_t FtInterface::NumDevices() {
  DWORD count = 0;
  // Unlike ListDevices, a failure is answered with -1, so 0 still means that the driver found no
  // bridge.
  if (FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK) return -1;
  return static_cast<int32_t>(count);
}

void FtInterface::ListDevices(uint32_t* count) {
  QelTraceScope trace(kTraceListDevices);
  DWORD n = 0;
  Check(FT_ListDevices(&n, nullptr, FT_LIST_NUMBER_ONLY));
  *count = n;
}

std::string FtInterface::GetDesc(uint16_t index) {
  QelTraceScope trace(kTraceGetDesc);
  // The flag only chooses which text is listed; no device is opened here.
  return ListText(index, FT_OPEN_BY_DESCRIPTION);
}

std::string FtInterface::GetSn(uint16_t index) {
  QelTraceScope trace(kTraceGetSn);
  return ListText(index, FT_OPEN_BY_SERIAL_NUMBER);
}

void FtInterface::OpenHandle(const std::string& serial, FT_HANDLE* out) {
  QelTraceScope trace(kTraceOpenHandle);
  // The handle is logged before the status is tested: never log what a
  // failing call left undefined.
  *out = nullptr;
  const FT_STATUS status = FT_OpenEx(const_cast<char*>(serial.c_str()), FT_OPEN_BY_SERIAL_NUMBER, out);
  LogTraceMessage(LogPointerLine("FT handle opened: %p", *out));
  Check(status);
}

void FtInterface::CloseHandle(FT_HANDLE handle) {
  QelTraceScope trace(kTraceCloseHandle);
  LogTraceMessage(LogPointerLine("Closing FT handle: %p", handle));
  Check(FT_Close(handle));
}

uint32_t FtInterface::BytesAvailable(FT_HANDLE handle) {
  QelTraceScope trace(kTraceBytesAvailable);
  DWORD n = 0;
  Check(FT_GetQueueStatusEx(handle, &n));
  return n;
}

void FtInterface::Read(FT_HANDLE handle, uint8_t* buffer, uint32_t size, uint32_t* read) {
  QelTraceScope trace(kTraceRead);
  *read = 0;
  // Counted before the read, because FT_Read may take bytes out of the queue. BytesAvailable
  // throws by itself, so a failing count ends the call before anything is read.
  const uint32_t available = BytesAvailable(handle);
  DWORD done = 0;
  const FT_STATUS status = FT_Read(handle, buffer, size, &done);
  if (status == FT_OK) {
    *read = done;
    return;
  }
  // A read that fails with nothing waiting is not a failure of the device
  // link; its count is not trusted.
  if (available == 0) return;
  LogInfoMessage("FT_Read is not OK. rc, avail, bytes_read = ", status, available, done);
  QelThrow(MapFtToQelError(status));
}

void FtInterface::Write(FT_HANDLE handle, const uint8_t* data, uint32_t size, uint32_t* written) {
  QelTraceScope trace(kTraceWrite);
  DWORD done = 0;
  // Only the status is checked: a write that succeeds with fewer bytes than size is not raised,
  // and the caller has to compare *written.
  Check(FT_Write(handle, const_cast<uint8_t*>(data), size, &done));
  *written = done;
}

void FtInterface::Flush(FT_HANDLE handle, uint32_t mask) {
  QelTraceScope trace(kTraceFlush);
  Check(FT_Purge(handle, mask));
}

void FtInterface::SetLatencyTimer(FT_HANDLE handle, uint8_t ms) {
  QelTraceScope trace(kTraceSetLatencyTimer);
  Check(FT_SetLatencyTimer(handle, ms));
}

void FtInterface::SetFlowControl(FT_HANDLE handle, uint16_t mode, uint8_t xon, uint8_t xoff) {
  QelTraceScope trace(kTraceSetFlowControl);
  Check(FT_SetFlowControl(handle, mode, xon, xoff));
}

void FtInterface::SetUsbParameters(FT_HANDLE handle, uint32_t in, uint32_t out) {
  QelTraceScope trace(kTraceSetUsbParameters);
  Check(FT_SetUSBParameters(handle, in, out));
}

void FtInterface::SetTimeouts(FT_HANDLE handle, uint32_t read, uint32_t write) {
  QelTraceScope trace(kTraceSetTimeouts);
  Check(FT_SetTimeouts(handle, read, write));
}

void FtInterface::GetCBusState(FT_HANDLE handle, uint8_t* pins) {
  QelTraceScope trace(kTraceGetCBusState);
  UCHAR value = 0;
  Check(FT_GetBitMode(handle, &value));
  *pins = value;
}

void FtInterface::SetCBusState(FT_HANDLE handle, uint8_t value) {
  QelTraceScope trace(kTraceSetCBusState);
  const FT_STATUS status = FT_SetBitMode(handle, value, FT_BITMODE_CBUS_BITBANG);
  // The status is held over the sleep, so the pins get their settling time before a failure can
  // unwind the caller.
  SleepMs(kCBusSettleMs);
  Check(status);
}

void FtInterface::SetSyncFifoMode(FT_HANDLE handle) {
  QelTraceScope trace(kTraceSetSyncFifoMode);
  const FT_STATUS status = FT_SetBitMode(handle, 0xFF, FT_BITMODE_SYNC_FIFO);
  SleepMs(kSyncFifoSettleMs);
  Check(status);
}

void FtInterface::SelectFlash(FT_HANDLE handle, uint32_t id) {
  // Stored before the pins are driven, so a later Series 2 power-on uses this id even if the next
  // call throws. Any id other than 100 is driven as the main chip.
  mStartupFlashId = id;
  SetCBusState(handle, id == QEL_FLASH_ID_REFERENCE ? QEL_CBUS_2_HIGH_ONLY : QEL_CBUS_2_LOW_ONLY);
  // Adds to the 100 ms inside SetCBusState; with the FIFO settling time the whole selection blocks
  // for about 1200 ms.
  SleepMs(kCBusSettleMs);
  SetSyncFifoMode(handle);
}

uint32_t FtInterface::GetFlashId(FT_HANDLE handle) {
  uint8_t pins = 0;
  GetCBusState(handle, &pins);
  // Only bit 2 counts: pins 0x0C give 100, pins 0x08 give 200.
  return (pins & QEL_CBUS2_PIN) ? QEL_FLASH_ID_REFERENCE : QEL_FLASH_ID_MAIN;
}

void FtInterface::ToggleSyncFifo(FT_HANDLE handle) {
  uint8_t pins = 0;
  GetCBusState(handle, &pins);
  SetCBusState(handle, pins);
  // The sequence takes about 1150 ms: 100 in SetCBusState, 50 here and 1000 in SetSyncFifoMode.
  SleepMs(kToggleGapMs);
  SetSyncFifoMode(handle);
}

void FtInterface::SetPowerState_S01(FT_HANDLE handle, bool on) {
  QelTraceScope trace(kTracePowerState);
  // Switching on also starts from all low, so a device that is already powered goes through off
  // first.
  SetCBusState(handle, QEL_CBUS_ALL_LOW);
  if (!on) return;
  // Each stage lasts about 600 ms, since SetCBusState has already slept 100; with the FIFO step,
  // power-on blocks for about 2800 ms.
  SleepMs(kSeries1StageMs);
  SetCBusState(handle, QEL_CBUS_3_HIGH);
  SleepMs(kSeries1StageMs);
  SetCBusState(handle, QEL_CBUS_BOTH_HIGH);
  SleepMs(kSeries1StageMs);
  SetSyncFifoMode(handle);
}

void FtInterface::SetPowerState_S02(FT_HANDLE handle, bool on) {
  QelTraceScope trace(kTracePowerState);
  const uint32_t startupFlashId = mStartupFlashId;
  // This value drives CBUS3 low and releases CBUS2, for both on and off, so switching on is a full
  // power cycle.
  SetCBusState(handle, QEL_CBUS_3_LOW_ONLY);
  SleepMs(kCBusSettleMs);
  if (!on) return;
  // Id 100 writes 0xCC and any other id 0xC8. Both make CBUS2 an output again in the same write
  // that raises CBUS3, so the flash choice is in place as power returns.
  SetCBusState(handle, startupFlashId == QEL_FLASH_ID_REFERENCE ? QEL_CBUS_BOTH_HIGH : QEL_CBUS_3_HIGH);
  SetSyncFifoMode(handle);
}
