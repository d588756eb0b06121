// What the flash configuration store needs of its device: page and
// subsector reads behind the device's flash address guard, the device's
// register write (configuration image first, then the device for device
// registers) and the hand-over of the camera calibration to the imaging
// part; for writing, the guarded subsector erase and write, the unguarded
// whole-subsector path of the maintenance copies, the flash chip select and
// the microphone count. The device object implements it; tests implement it
// over the simulator's flash chips.
#pragma once

#include <cstdint>

// Flash chips of a series-2 device.
inline constexpr uint32_t QEL_FLASH_CHIP_REFERENCE = 100;
inline constexpr uint32_t QEL_FLASH_CHIP_MAIN = 200;

class QelFlashPort {
 public:
  virtual ~QelFlashPort() = default;

  // 256 bytes at the address into page; throws the guard's or the
  // transfer's code.
  virtual void FlashReadPage(uint32_t address, uint8_t* page, uint32_t region) = 0;
  // 4096 bytes at the address into subsector; throws as a page read.
  virtual void FlashReadSubsector(uint32_t address, uint8_t* subsector, uint32_t region) = 0;
  virtual void RegisterWrite(uint32_t reg, uint32_t value) = 0;
  // count IEEE 754 doubles as their 64-bit patterns.
  virtual void UpdateCameraCalibration(const uint64_t* values, uint32_t count) = 0;

  // Erases the subsector that holds the address (verified: every byte
  // 0xFF); the guard checks the address against the region first.
  virtual void FlashEraseSubsector(uint32_t address, uint32_t region) = 0;
  // Erases the subsector, programs its 4096 bytes and verifies them by
  // reading back; guarded as an erase.
  virtual void FlashWriteSubsector(uint32_t address, const uint8_t* data, uint32_t region) = 0;

  // The store's whole-range copies (program and configuration areas of
  // either chip): a subsector read, and an erase, write and verify, with
  // every address check lifted. Only the store's maintenance operations
  // call these; no client request reaches them, and a client request that
  // names the device's internal region value is refused with 0x23202307.
  virtual void FlashReadSubsectorInternal(uint32_t address, uint8_t* subsector) = 0;
  virtual void FlashWriteSubsectorInternal(uint32_t address, const uint8_t* data) = 0;

  // Selects the flash chip (QEL_FLASH_CHIP_REFERENCE or _MAIN) and reads
  // the selection back; throws 0 when it is not confirmed (the worker
  // re-detects the device) or the transfer's code.
  virtual void FlashSelectEx(uint32_t id) = 0;

  // Reads a register from the device into the configuration (a read of
  // LAST_MIC also sets NUM_MICS) and answers its value.
  virtual uint32_t RegisterRead(uint32_t reg) = 0;
  // A LAST_MIC of 0 is taken from the hardware type; then the
  // configuration's per-microphone tables are sized to NUM_MICS.
  virtual void UpdateMicrophoneCount() = 0;
};
