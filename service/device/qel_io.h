// The I/O object of one open device: its command encoder followed by its
// stream parser, and the sequences that need both directions: register
// read, drain of the device pipeline, flash page and subsector reads, page
// program and subsector erase with read-back checks, and the flash busy
// wait.
//
// Every flash sequence stops the device's acquisition first (command 9,
// sent directly); what follows is the caller's business.
//
// Used on the worker thread only; it takes no lock of its own.
#pragma once

#include <cstdint>
#include <span>

#include "common/runtime/locked_status.h"
#include "common/runtime/qel_error_codes.h"
#include "platform/ftdi/d2xx.h"
#include "service/device/command_unit.h"
#include "service/device/qel_reader.h"
#include "service/device/qel_writer.h"

// Codes of the device I/O sequences (raising-site nibble included).
inline constexpr QelErrorCode QEL_ERR_IO_FLUSH_TIMEOUT = 0x23210305;     // "Timeout while flushing"
inline constexpr QelErrorCode QEL_ERR_IO_FLASH_READ = 0x23230304;        // page read incomplete
inline constexpr QelErrorCode QEL_ERR_FLASH_BUSY = 0x23202303;           // "Unable to write to flash"
inline constexpr QelErrorCode QEL_ERR_FLASH_ERASE_FAILED = 0x23202310;   // "Flash erase failed"
inline constexpr QelErrorCode QEL_ERR_FLASH_WRITE_MISMATCH = 0x23202311;  // read-back differs

class QelIo {
 public:
  static constexpr uint32_t kRegisterReadMs = 1000;  // RegisterRead polls this long
  static constexpr int kRegisterRetryMs = 16;        // pause after a poll without the value
  static constexpr uint32_t kFlushLimitMs = 5000;     // Flush
  static constexpr int kFlashWaitAttempts = 10;
  static constexpr uint32_t kFlashStatusMs = 1000;   // reading the status, per attempt

  // Every reference belongs to the device object and outlives this object.
  QelIo(FT_HANDLE handle, FtInterface& ft, QelConfigRegisters& registers, QelStatusWord& status,
        QelServiceDllInterface& service, QelDatalogCollection& logs, QelImaging& imaging);
  QelIo(const QelIo&) = delete;
  QelIo& operator=(const QelIo&) = delete;

  void CommandWrite(uint8_t command) { mWriter.CommandWrite(command); }
  // Sent only: no reply is awaited.
  void RegisterWrite(uint8_t reg, uint32_t value) { mWriter.RegisterWrite(reg, value); }
  // Asks the device for the register and polls the replies for up to
  // 1000 ms. No reply in that time leaves *valid false and is no error:
  // the caller decides what it means.
  void RegisterRead(uint8_t reg, uint32_t* value, bool* valid);
  // Drains the device pipeline: command 1, STATUS_EN = 1, command 1, then
  // waits for a status packet that reports the device drained; 0x23210305
  // when none came within 5000 ms.
  void Flush();
  // Purges the driver's transmit buffer and empties the command queue.
  void FlushTx() { mWriter.Flush(); }

  // Stops acquisition, then reads the 256-byte page that holds the address.
  // Fewer than 256 bytes within 1000 ms: 0x23230304.
  void FlashReadPage(uint32_t address, std::span<uint8_t, QEL_FLASH_PAGE_BYTES> page);
  // Stops acquisition, then reads the 16 pages of the subsector that holds
  // the address, in ascending order.
  void FlashReadSubsector(uint32_t address, std::span<uint8_t, QEL_FLASH_SUBSECTOR_BYTES> subsector);
  // Stops acquisition, drains the pipeline, erases the subsector at the
  // address (its low 12 bits sent as given), waits for the flash and reads
  // the subsector back: a byte other than 0xFF fails with 0x23202310.
  void FlashEraseSubsector(uint32_t address);
  // Stops acquisition, drains the pipeline, then programs the 16 pages of
  // the subsector that holds the address, each read back and compared
  // (0x23202311 on a difference). The subsector must have been erased.
  void FlashWriteSubsector(uint32_t address, std::span<const uint8_t, QEL_FLASH_SUBSECTOR_BYTES> subsector);
  // Waits until the flash reports idle (status bits 0-1 clear): up to ten
  // requests, each followed by up to 1000 ms of status reads; 0x23202303
  // when it stays busy.
  void FlashWait();

  // The stream parser's own operations.
  bool DataAvailable() { return mReader.DataAvailable(); }
  void ProcessData() { mReader.ProcessData(); }
  void PreStart() { mReader.PreStart(); }
  void RawDataRequest(bool on) { mReader.RawDataRequest(on); }
  uint32_t RequestFbuf(uint32_t type) { return mReader.RequestFbuf(type); }
  bool RequestFbufAvail(uint32_t type) { return mReader.RequestFbufAvail(type); }
  void SetFftCustomWindow(const float* coefficients, uint32_t n) { mReader.SetFftCustomWindow(coefficients, n); }
  void SetTestSignal(uint32_t frequency, uint32_t amplitude) { mReader.SetTestSignal(frequency, amplitude); }
  void UpdateFftObject() { mReader.UpdateFftObject(); }
  void UpdateFrameBufferSettings(uint32_t reg, uint32_t value, uint32_t channels) {
    mReader.UpdateFrameBufferSettings(reg, value, channels);
  }

  const QelReader& Reader() const { return mReader; }

 private:
  // Requests and collects the page that holds the address (no stop).
  void FlashReadPageBase(uint32_t address, std::span<uint8_t, QEL_FLASH_PAGE_BYTES> page);
  // Programs one page, waits for the flash and compares the page read back.
  void FlashWritePageBase(uint32_t address, std::span<const uint8_t, QEL_FLASH_PAGE_BYTES> page);

  // Declared in this order: the writer is made first and destroyed last.
  QelWriter mWriter;
  QelReader mReader;
};
