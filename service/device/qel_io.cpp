/*
 * Runs the device's register and flash operations as request and reply sequences: the writer sends
 * a request, then the reader pulls the answer out of the same stream that carries samples and
 * status packets. Erase and write drain that stream through Flush first, then use FlashWait and a
 * page read-back to confirm the result. Failures and timeouts leave as thrown error codes, except
 * in RegisterRead, which reports a missing reply through its valid flag.
 */
#include "service/device/qel_io.h"

#include <algorithm>

#include "common/config/register_map.h"
#include "common/runtime/log.h"
#include "common/runtime/qel_time.h"
#include "service/host/call_trace.h"

namespace {

// Call-trace codes of the I/O sequences.
constexpr uint32_t kTraceFlashEraseSubsector = 0x500;
constexpr uint32_t kTraceFlashReadPageBase = 0x501;
constexpr uint32_t kTraceFlashWait = 0x502;
constexpr uint32_t kTraceFlashWritePageBase = 0x503;
constexpr uint32_t kTraceFlush = 0x504;
constexpr uint32_t kTraceRegisterRead = 0x505;

// Flash status register: write in progress and write enable latch.
constexpr uint8_t kFlashStatusBusyMask = 0x03;
constexpr uint8_t kErasedByte = 0xFF;
// Pauses, in ms: after a request before its replies are read.
constexpr int kPageReadPauseMs = 16;
constexpr int kFlashWaitPauseMs = 2;
constexpr int kFlashStatusRetryMs = 16;

uint64_t ElapsedMs(uint64_t startMs) { return GetTickCount64Ms() - startMs; }

}  // namespace

QelIo::QelIo(FT_HANDLE handle, FtInterface& ft, QelConfigRegisters& registers, QelStatusWord& status,
             QelServiceDllInterface& service, QelDatalogCollection& logs, QelImaging& imaging)
    : mWriter(handle, ft), mReader(handle, registers, status, ft, service, logs, imaging) {}

void QelIo::RegisterRead(uint8_t reg, uint32_t* value, bool* valid) {
  QelTraceScope trace(kTraceRegisterRead);
  // Replies already queued are dropped, so that an older answer still in the reply ring is not
  // taken for this one.
  mReader.ClearRegisters();
  mWriter.RegisterReadRequest(reg);
  *valid = false;
  const uint64_t start = GetTickCount64Ms();
  for (;;) {
    mReader.ReadSingleRegister(reg, value, valid);
    // The limit is checked only after a poll, and ReadSingleRegister waits for a time of its own,
    // so the call can last longer than kRegisterReadMs. On a timeout *value holds the reader's
    // last stored value, which only *valid tells from a fresh one.
    if (*valid || ElapsedMs(start) >= kRegisterReadMs) return;
    SleepMs(kRegisterRetryMs);
  }
}

void QelIo::Flush() {
  QelTraceScope trace(kTraceFlush);
  const uint64_t start = GetTickCount64Ms();
  mWriter.CommandWrite(QEL_COMMAND_IO_RESET);
  // The wait below ends well only after a status packet, so status reporting must be on. It is
  // left on afterwards.
  mWriter.RegisterWrite(QEL_REG_STATUS_EN, 1);
  mWriter.CommandWrite(QEL_COMMAND_IO_RESET);
  // Each pass also discards buffered samples, replies and partly filled frames in the reader.
  while (!mReader.WaitStatusFlush()) {
    if (ElapsedMs(start) >= kFlushLimitMs) QelThrow(QEL_ERR_IO_FLUSH_TIMEOUT);
  }
}

void QelIo::FlashReadPageBase(uint32_t address, std::span<uint8_t, QEL_FLASH_PAGE_BYTES> page) {
  QelTraceScope trace(kTraceFlashReadPageBase);
  mWriter.FlashRequestPage(address);
  SleepMs(kPageReadPauseMs);
  uint32_t count = 0;
  // The page is copied out before the count is checked: after a short read the caller's buffer is
  // already overwritten, with zeros where no byte arrived.
  mReader.FlashReadPage(page.data(), &count);
  if (count < QEL_FLASH_PAGE_BYTES) {
    LogInfoMessage("FlashReadPage. requested, read = ", QEL_FLASH_PAGE_BYTES, count);
    QelThrow(QEL_ERR_IO_FLASH_READ);
  }
}

void QelIo::FlashReadPage(uint32_t address, std::span<uint8_t, QEL_FLASH_PAGE_BYTES> page) {
  mWriter.CommandWrite(QEL_COMMAND_STOP_INPUT);
  FlashReadPageBase(address, page);
}

void QelIo::FlashReadSubsector(uint32_t address, std::span<uint8_t, QEL_FLASH_SUBSECTOR_BYTES> subsector) {
  mWriter.CommandWrite(QEL_COMMAND_STOP_INPUT);
  // Rounds down to the subsector start: 0x12345 gives 0x12000, and the pages run from there to
  // 0x12F00.
  const uint32_t base = address & ~(QEL_FLASH_SUBSECTOR_BYTES - 1);
  for (uint32_t offset = 0; offset < QEL_FLASH_SUBSECTOR_BYTES; offset += QEL_FLASH_PAGE_BYTES) {
    FlashReadPageBase(base + offset, subsector.subspan(offset).first<QEL_FLASH_PAGE_BYTES>());
  }
}

void QelIo::FlashWait() {
  QelTraceScope trace(kTraceFlashWait);
  // The reader also reports 0xFF when no status reply came, so silence counts as busy (0xFF & 0x03
  // = 3).
  uint8_t status = 0xFF;
  for (int attempt = 0; attempt < kFlashWaitAttempts; ++attempt) {
    mWriter.FlashWait();
    SleepMs(kFlashWaitPauseMs);
    const uint64_t start = GetTickCount64Ms();
    for (;;) {
      mReader.FlashStatusRead(&status);
      if ((status & kFlashStatusBusyMask) == 0) return;
      // Gives up on this request and sends a new one; with ten attempts a silent flash holds the
      // caller for about ten seconds.
      if (ElapsedMs(start) >= kFlashStatusMs) break;
      SleepMs(kFlashStatusRetryMs);
    }
  }
  QelThrow(QEL_ERR_FLASH_BUSY);
}

void QelIo::FlashEraseSubsector(uint32_t address) {
  QelTraceScope trace(kTraceFlashEraseSubsector);
  mWriter.CommandWrite(QEL_COMMAND_STOP_INPUT);
  Flush();
  mWriter.FlashEraseSubsector(address);
  FlashWait();
  uint8_t readBack[QEL_FLASH_SUBSECTOR_BYTES];
  FlashReadSubsector(address, readBack);
  if (std::any_of(std::begin(readBack), std::end(readBack), [](uint8_t b) { return b != kErasedByte; })) {
    QelThrow(QEL_ERR_FLASH_ERASE_FAILED);
  }
}

void QelIo::FlashWritePageBase(uint32_t address, std::span<const uint8_t, QEL_FLASH_PAGE_BYTES> page) {
  QelTraceScope trace(kTraceFlashWritePageBase);
  mWriter.FlashWritePage(address, page);
  FlashWait();
  uint8_t readBack[QEL_FLASH_PAGE_BYTES];
  FlashReadPage(address, readBack);
  // A mismatch ends the whole subsector write; pages before this one stay programmed.
  if (!std::equal(page.begin(), page.end(), std::begin(readBack))) QelThrow(QEL_ERR_FLASH_WRITE_MISMATCH);
}

void QelIo::FlashWriteSubsector(uint32_t address, std::span<const uint8_t, QEL_FLASH_SUBSECTOR_BYTES> subsector) {
  mWriter.CommandWrite(QEL_COMMAND_STOP_INPUT);
  Flush();
  const uint32_t base = address & ~(QEL_FLASH_SUBSECTOR_BYTES - 1);
  for (uint32_t offset = 0; offset < QEL_FLASH_SUBSECTOR_BYTES; offset += QEL_FLASH_PAGE_BYTES) {
    FlashWritePageBase(base + offset, subsector.subspan(offset).first<QEL_FLASH_PAGE_BYTES>());
  }
}
