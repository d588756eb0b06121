/*
 * Turns register, flash and plain commands into small address/value units, gathers them in a ring
 * and pushes them to the USB driver. Every unit goes through ConfigByteWrite, which first makes
 * sure of room, so the ring holds whole units only. Operations load data and address units ahead
 * of the operation unit that uses them, then drain the ring with WriteImmediate. Nothing here
 * waits for the device's answer; replies arrive through QelReader.
 */
#include "service/device/qel_writer.h"

#include "common/runtime/log.h"
#include "common/runtime/qel_time.h"
#include "service/device/ft_interface.h"
#include "service/host/call_trace.h"

namespace {

// Call-trace codes of the command encoder.
constexpr uint32_t kTraceCommandWrite = 0x701;
constexpr uint32_t kTraceConfigByteWrite = 0x702;
constexpr uint32_t kTraceFlashRequestPage = 0x704;
constexpr uint32_t kTraceFlashEraseSubsector = 0x706;
constexpr uint32_t kTraceFlashWait = 0x707;
constexpr uint32_t kTraceFlashWritePage = 0x70A;
constexpr uint32_t kTraceFlush = 0x70B;
constexpr uint32_t kTraceRegisterReadRequest = 0x70D;
constexpr uint32_t kTraceRegisterWrite = 0x70E;
constexpr uint32_t kTraceValidateSpace = 0x70F;
constexpr uint32_t kTraceWriteImmediate = 0x710;

// A deadline kDeadlineMs from now, on the clock the waits use.
uint64_t DeadlineFromNow() { return GetTickCount64Ns() + QelWriter::kDeadlineMs * 1000000u; }
// Both times are in nanoseconds: the 1000 ms limit adds 1,000,000,000 to the clock. The exact
// deadline still counts as in time.
bool Passed(uint64_t deadlineNs) { return GetTickCount64Ns() > deadlineNs; }

}  // namespace

QelWriter::QelWriter(FT_HANDLE handle, FtInterface& ft) : mHandle(handle), mFt(ft) {}

// Units queued earlier by ConfigByteWrite go out ahead of the command in the same send.
void QelWriter::CommandWrite(uint8_t command) {
  QelTraceScope trace(kTraceCommandWrite);
  ConfigByteWrite(QEL_UNIT_COMMAND, command);
  WriteImmediate();
}

void QelWriter::ConfigByteWrite(uint8_t address, uint8_t value) {
  QelTraceScope trace(kTraceConfigByteWrite);
  ValidateSpace();
  const auto unit = QelEncodeUnit(address, value);
  mQueue.Write(unit.data(), static_cast<int64_t>(unit.size()));
}

void QelWriter::ValidateSpace() {
  QelTraceScope trace(kTraceValidateSpace);
  // A full ring can occur inside a transaction. Its first units are then sent early and the rest
  // follow in a later send, still in order.
  if (mQueue.HasCapacity(QEL_UNIT_BYTES)) return;
  const uint64_t deadline = DeadlineFromNow();
  while (!Passed(deadline)) {
    SleepMs(kRetrySleepMs);
    // A normal return leaves the ring empty, so the first try already makes room. This send has
    // its own 1000 ms limit and its exceptions pass through to the caller.
    WriteImmediate();
    if (mQueue.HasCapacity(QEL_UNIT_BYTES)) break;
  }
  // Judged by the clock alone: room that came only after the deadline
  // still fails the unit.
  if (Passed(deadline)) QelThrow(QEL_ERR_UNABLE_TO_WRITE);
}

// For 0x00012345 the units carry 0x00, 0x01, 0x23 and 0x45.
void QelWriter::QueueAddress(uint32_t address) {
  ConfigByteWrite(QEL_UNIT_ADDRESS3, static_cast<uint8_t>(address >> 24));
  ConfigByteWrite(QEL_UNIT_ADDRESS2, static_cast<uint8_t>(address >> 16));
  ConfigByteWrite(QEL_UNIT_ADDRESS1, static_cast<uint8_t>(address >> 8));
  ConfigByteWrite(QEL_UNIT_ADDRESS0, static_cast<uint8_t>(address));
}

void QelWriter::FlashRequestPage(uint32_t address) {
  QelTraceScope trace(kTraceFlashRequestPage);
  // Clears the low 8 bits, so 0x12345 asks for 0x12300 to 0x123FF. With five units per byte and
  // the two frame units, that makes 1282 units or 5128 bytes, well within the ring.
  const uint32_t page = address & ~(QEL_FLASH_PAGE_BYTES - 1);
  Begin();
  for (uint32_t i = 0; i < QEL_FLASH_PAGE_BYTES; ++i) {
    QueueAddress(page + i);
    ConfigByteWrite(QEL_UNIT_OPERATION, QEL_OP_FLASH_READ_BYTE);
  }
  End();
  WriteImmediate();
}

void QelWriter::FlashEraseSubsector(uint32_t address) {
  QelTraceScope trace(kTraceFlashEraseSubsector);
  Begin();
  ConfigByteWrite(QEL_UNIT_OPERATION, QEL_OP_FLASH_WRITE_ENABLE);
  QueueAddress(address);
  ConfigByteWrite(QEL_UNIT_OPERATION, QEL_OP_FLASH_ERASE);
  End();
  WriteImmediate();
}

// Only queues and sends the request; the status byte is picked up by QelReader::FlashStatusRead.
void QelWriter::FlashWait() {
  QelTraceScope trace(kTraceFlashWait);
  Begin();
  ConfigByteWrite(QEL_UNIT_OPERATION, QEL_OP_FLASH_WAIT);
  End();
  WriteImmediate();
}

void QelWriter::FlashWritePage(uint32_t address, std::span<const uint8_t, QEL_FLASH_PAGE_BYTES> page) {
  QelTraceScope trace(kTraceFlashWritePage);
  Begin();
  ConfigByteWrite(QEL_UNIT_OPERATION, QEL_OP_FLASH_PAGE_START);
  // Each byte passes through the same data unit, so its load must follow before the next byte
  // replaces it.
  for (const uint8_t byte : page) {
    ConfigByteWrite(QEL_UNIT_DATA0, byte);
    ConfigByteWrite(QEL_UNIT_OPERATION, QEL_OP_FLASH_PAGE_LOAD);
  }
  ConfigByteWrite(QEL_UNIT_OPERATION, QEL_OP_FLASH_WRITE_ENABLE);
  // The page program always starts at byte 0 of the page.
  QueueAddress(address & ~(QEL_FLASH_PAGE_BYTES - 1));
  ConfigByteWrite(QEL_UNIT_DATA0, 0xFF);
  ConfigByteWrite(QEL_UNIT_OPERATION, QEL_OP_FLASH_PROGRAM);
  End();
  WriteImmediate();
}

void QelWriter::RegisterReadRequest(uint8_t reg) {
  QelTraceScope trace(kTraceRegisterReadRequest);
  Begin();
  ConfigByteWrite(QEL_UNIT_ADDRESS0, reg);
  ConfigByteWrite(QEL_UNIT_OPERATION, QEL_OP_REGISTER_READ);
  ConfigByteWrite(QEL_UNIT_OPERATION, QEL_OP_REGISTER_READ);
  ConfigByteWrite(QEL_UNIT_EXTRA1, QEL_OP_REGISTER_READ);
  ConfigByteWrite(QEL_UNIT_EXTRA2, QEL_OP_REGISTER_READ);
  ConfigByteWrite(QEL_UNIT_EXTRA3, QEL_OP_REGISTER_READ);
  End();
  WriteImmediate();
}

// A value of 0x12345678 goes out as 0x12, 0x34, 0x56, 0x78, followed by the register number and
// the write operation.
void QelWriter::RegisterWrite(uint8_t reg, uint32_t value) {
  QelTraceScope trace(kTraceRegisterWrite);
  Begin();
  ConfigByteWrite(QEL_UNIT_DATA3, static_cast<uint8_t>(value >> 24));
  ConfigByteWrite(QEL_UNIT_DATA2, static_cast<uint8_t>(value >> 16));
  ConfigByteWrite(QEL_UNIT_DATA1, static_cast<uint8_t>(value >> 8));
  ConfigByteWrite(QEL_UNIT_DATA0, static_cast<uint8_t>(value));
  ConfigByteWrite(QEL_UNIT_ADDRESS0, reg);
  ConfigByteWrite(QEL_UNIT_OPERATION, QEL_OP_REGISTER_WRITE);
  End();
  WriteImmediate();
}

void QelWriter::Flush() {
  QelTraceScope trace(kTraceFlush);
  mFt.Flush(mHandle, FT_PURGE_TX);
  mQueue.Reset();
}

void QelWriter::WriteImmediate() {
  QelTraceScope trace(kTraceWriteImmediate);
  if (mQueue.IsEmpty()) {
    LogErrorMessage("WriteImmediate: no data available to write");
    QelThrow(QEL_ERR_WRITER_QUEUE_EMPTY);
  }
  // One deadline covers the whole queue, not each piece.
  const uint64_t deadline = DeadlineFromNow();
  uint8_t chunk[kChunkBytes];
  while (!mQueue.IsEmpty()) {
    // The queue holds whole units and the chunk is a multiple of the unit,
    // so every piece ends on a unit boundary.
    const auto size = static_cast<uint32_t>(mQueue.Read(chunk, kChunkBytes));
    uint32_t sent = 0;
    // The driver may take part of a piece: if it accepts 600 of 1024 bytes, the next write offers
    // the remaining 424 from offset 600.
    while (sent < size) {
      uint32_t written = 0;
      mFt.Write(mHandle, chunk + sent, size - sent, &written);
      // A driver never reports more than it was given; should one, the
      // piece counts as sent rather than the count running past it.
      sent += written < size - sent ? written : size - sent;
      if (written == 0) SleepMs(kRetrySleepMs);
      // Checked after every write, so a send whose last bytes went out late fails too. The current
      // piece has already left the queue; only later units remain there.
      if (Passed(deadline)) QelThrow(QEL_ERR_WRITE_TIMEOUT);
    }
  }
}
