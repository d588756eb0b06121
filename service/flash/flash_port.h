// What the flash configuration store needs of its device: page and
// subsector reads behind the device's flash address guard, the device's
// register write (configuration image first, then the device for device
// registers) and the hand-over of the camera calibration to the imaging
// part. The device object implements it; tests implement it over the
// simulator's flash chip.
#pragma once

#include <cstdint>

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
};
