// Access to the devices' FTDI USB bridges: lists the bridges, opens one by
// serial number, moves its byte stream, purges its queues, drives its CBUS
// pins in bit-bang mode to switch the device's power and choose the flash
// chip it starts from, and switches it into synchronous FIFO mode for the
// data stream. Every failing driver call is raised as a system error code.
//
// One instance serves every device of the collection (each passes its own
// handle); it is used on the worker thread only.
#pragma once

#include <cstdint>
#include <string>

#include "common/runtime/qel_error_codes.h"
#include "platform/ftdi/d2xx.h"

// Startup flash ids: the chip the device boots from.
inline constexpr uint32_t QEL_FLASH_ID_REFERENCE = 100;
inline constexpr uint32_t QEL_FLASH_ID_MAIN = 200;

// CBUS bit-bang values (bit mode 0x20): the high nibble sets CBUS3..CBUS0 as
// outputs (1) or inputs (0), the low nibble the levels of the outputs.
inline constexpr uint8_t QEL_CBUS_ALL_LOW = 0xC0;        // CBUS3, CBUS2 outputs, both low
inline constexpr uint8_t QEL_CBUS_3_HIGH = 0xC8;         // CBUS3 high, CBUS2 low
inline constexpr uint8_t QEL_CBUS_BOTH_HIGH = 0xCC;      // CBUS3 and CBUS2 high
inline constexpr uint8_t QEL_CBUS_3_LOW_ONLY = 0x80;     // CBUS3 output low, CBUS2 input
inline constexpr uint8_t QEL_CBUS_2_HIGH_ONLY = 0x44;    // CBUS2 output high, CBUS3 input
inline constexpr uint8_t QEL_CBUS_2_LOW_ONLY = 0x40;     // CBUS2 output low, CBUS3 input
inline constexpr uint8_t QEL_CBUS2_PIN = 0x04;           // CBUS2 level in the pin byte

class FtInterface {
 public:
  FtInterface() = default;
  FtInterface(const FtInterface&) = delete;
  FtInterface& operator=(const FtInterface&) = delete;

  // The system code of a failing driver status (0 for FT_OK).
  static QelErrorCode MapFtToQelError(FT_STATUS status);

  // Number of FTDI bridges; -1 when the driver call fails (never raises).
  int32_t NumDevices();
  void ListDevices(uint32_t* count);
  // USB description and serial number of the bridge at an index. The
  // driver's buffer is read bounded: an unterminated text ends at the
  // buffer's size.
  std::string GetDesc(uint16_t index);
  std::string GetSn(uint16_t index);
  void OpenHandle(const std::string& serial, FT_HANDLE* out);
  void CloseHandle(FT_HANDLE handle);
  uint32_t BytesAvailable(FT_HANDLE handle);
  // Reads what the driver holds, up to size bytes. A failing read is
  // raised only when bytes were waiting before it; otherwise *read is 0.
  void Read(FT_HANDLE handle, uint8_t* buffer, uint32_t size, uint32_t* read);
  void Write(FT_HANDLE handle, const uint8_t* data, uint32_t size, uint32_t* written);
  // FT_Purge: 1 receive, 2 transmit.
  void Flush(FT_HANDLE handle, uint32_t mask);
  void SetLatencyTimer(FT_HANDLE handle, uint8_t ms);
  void SetFlowControl(FT_HANDLE handle, uint16_t mode, uint8_t xon, uint8_t xoff);
  // Transfer sizes in bytes.
  void SetUsbParameters(FT_HANDLE handle, uint32_t in, uint32_t out);
  // Milliseconds.
  void SetTimeouts(FT_HANDLE handle, uint32_t read, uint32_t write);

  // Instantaneous CBUS pin levels (CBUS0..3 in bits 0..3).
  void GetCBusState(FT_HANDLE handle, uint8_t* pins);
  // CBUS bit-bang value; sleeps 100 ms, also when the call failed, then
  // raises a failure.
  void SetCBusState(FT_HANDLE handle, uint8_t value);
  // Synchronous 245 FIFO mode; sleeps 1000 ms, then raises a failure.
  void SetSyncFifoMode(FT_HANDLE handle);
  // Stores the id and drives CBUS2 high (reference, 100) or low (main)
  // while CBUS3 is released, then re-enters FIFO mode.
  void SelectFlash(FT_HANDLE handle, uint32_t id);
  // 100 when CBUS2 reads high, else 200.
  uint32_t GetFlashId(FT_HANDLE handle);
  // Leaves and re-enters FIFO mode: the device's firmware reset. The CBUS
  // write in between carries the pin levels read back with a direction
  // nibble of 0, so every pin is released as an input: power then stays on
  // through CBUS3's pull-up, and the flash select falls back to the main
  // chip for later flash commands (the running program is not reloaded).
  void ToggleSyncFifo(FT_HANDLE handle);
  // Series 1: three supply stages 500 ms apart; off is one step.
  void SetPowerState_S01(FT_HANDLE handle, bool on);
  // Series 2: CBUS3 switches the power, CBUS2 driven with it chooses the
  // startup flash (high: reference).
  void SetPowerState_S02(FT_HANDLE handle, bool on);
  void SetStartupFlashId(uint32_t id) { mStartupFlashId = id; }
  uint32_t StartupFlashId() const { return mStartupFlashId; }

 private:
  uint32_t mStartupFlashId = QEL_FLASH_ID_MAIN;
};
