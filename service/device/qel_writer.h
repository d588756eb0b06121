// The command encoder of one device: encodes the 4-byte command units of the
// device's USB command format, queues them and pushes them through the FTDI
// access layer.
//
// Every public operation but ConfigByteWrite queues its units and then sends
// the whole queue; compound operations wrap their units as one transaction
// [0x10 = 4] ... [0x10 = 5]. Units not yet taken from the queue when a send
// fails stay queued; Flush drops them.
//
// Used on the worker thread only; the queue's ring has its own lock.
#pragma once

#include <cstdint>
#include <span>

#include "common/channel/circular_buffer.h"
#include "common/runtime/qel_error_codes.h"
#include "platform/ftdi/d2xx.h"
#include "service/device/command_unit.h"

class FtInterface;

// A send found the queue empty: a coding error of the caller.
inline constexpr QelErrorCode QEL_ERR_WRITER_QUEUE_EMPTY = 0x23211010;

class QelWriter {
 public:
  static constexpr int64_t kQueueBytes = 63448;
  // A send gives the driver at most this many bytes at a time.
  static constexpr uint32_t kChunkBytes = 1024;
  // How long a send, and a wait for queue space, may take.
  static constexpr uint64_t kDeadlineMs = 1000;
  // Pause after a write that moved nothing, and between tries for space.
  static constexpr int kRetrySleepMs = 16;

  // The device's open driver handle and the FTDI access layer, which must
  // outlive the writer.
  QelWriter(FT_HANDLE handle, FtInterface& ft);
  QelWriter(const QelWriter&) = delete;
  QelWriter& operator=(const QelWriter&) = delete;

  // [0x10 = command], sent without a transaction frame.
  void CommandWrite(uint8_t command);
  // Queues the unit [address = value] and sends nothing. When the queue is
  // full it sends the queue every 16 ms until there is room; 0x2320030C when
  // 1000 ms have passed by then, even if room came at the last try.
  void ConfigByteWrite(uint8_t address, uint8_t value);
  // Asks for the 256 bytes of the page that holds the address, from its
  // first byte, one byte read each.
  void FlashRequestPage(uint32_t address);
  // Write enable, then erase of the subsector at the address (the full
  // address is sent; the device clears its low 12 bits).
  void FlashEraseSubsector(uint32_t address);
  // Asks for the flash status once the flash is idle.
  void FlashWait();
  // Loads the 256 bytes into the device's page buffer, then write enable
  // and program of the page that holds the address (its byte 0 addressed).
  void FlashWritePage(uint32_t address, std::span<const uint8_t, QEL_FLASH_PAGE_BYTES> page);
  void RegisterReadRequest(uint8_t reg);
  void RegisterWrite(uint8_t reg, uint32_t value);
  // Purges the driver's transmit buffer and empties the queue.
  void Flush();
  // Sends the whole queue, in pieces of at most 1024 bytes, within 1000 ms
  // (else 0x23200303). An empty queue is logged and fails with 0x23211010;
  // a failing driver write raises its mapped code.
  void WriteImmediate();

 private:
  // Returns once the queue has room for one unit, sending it meanwhile.
  void ValidateSpace();
  void Begin() { ConfigByteWrite(QEL_UNIT_COMMAND, QEL_COMMAND_BEGIN); }
  void End() { ConfigByteWrite(QEL_UNIT_COMMAND, QEL_COMMAND_END); }
  // [0x1B], [0x1A], [0x19], [0x18] = the address bytes, high first.
  void QueueAddress(uint32_t address);

  FT_HANDLE mHandle;
  FtInterface& mFt;
  QelCircular mQueue{kQueueBytes};
};
