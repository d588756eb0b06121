// The device flash behind the fake service: a whole 16 MB chip holding one
// of the simulated device's images, reached only through the device
// object's address guard (program area protected, region checks), so that
// the library's flash requests meet what the service would do. The block
// address registers (176 to 185) and the microphone count (128) are taken
// from the image as the service's loader reports them.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "sim/sim_flash_image.h"

class FakeFlash {
 public:
  explicit FakeFlash(QelSimFlashImageKind kind = QelSimFlashImageKind::Default,
                     const QelSimFlashImageParams& params = {});

  // Register number to value: 128 and the address registers of the V2
  // header table's blocks (0 for the blocks it does not list).
  std::map<uint32_t, uint32_t> Registers() const;

  // Whole-subsector transfers at address with its low 12 bits cleared;
  // the guard's code is thrown for an address outside the region.
  void Read(uint32_t address, uint32_t region, uint8_t* out) const;
  void Write(uint32_t address, uint32_t region, const uint8_t* data);
  void Erase(uint32_t address, uint32_t region);

  // Test access without the guard.
  std::vector<uint8_t> Subsector(uint32_t address) const;
  void Patch(uint32_t address, const void* bytes, size_t n);

 private:
  size_t Offset(uint32_t address) const;

  mutable std::mutex mMutex;
  std::vector<uint8_t> mChip;  // guarded by mMutex
  uint32_t mProgramEnd;
  uint32_t mMicrophones;
};
