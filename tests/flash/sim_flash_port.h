// The device side of the flash store for tests: reads come from a simulated
// flash chip holding one of the simulator's images, behind the product's
// flash address guard; register writes go into the configuration's own
// register image, and those a device would receive (below 128) are kept.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/config/qel_config.h"
#include "service/flash/flash_port.h"
#include "sim/sim_flash_chip.h"
#include "sim/sim_flash_image.h"

struct SentRegister {
  uint32_t reg;
  uint32_t value;
};

class SimFlashPort : public QelFlashPort {
 public:
  SimFlashPort(QelSimFlashImageKind kind, const QelSimFlashImageParams& params = {});

  // The configuration that register writes reach; set before each load.
  void Attach(QelConfig* config) { mConfig = config; }

  void FlashReadPage(uint32_t address, uint8_t* page, uint32_t region) override;
  void FlashReadSubsector(uint32_t address, uint8_t* subsector, uint32_t region) override;
  void RegisterWrite(uint32_t reg, uint32_t value) override;
  void UpdateCameraCalibration(const uint64_t* values, uint32_t count) override;

  std::span<uint8_t> Bytes() { return mChip.Bytes(); }
  uint8_t* At(uint32_t address) { return mChip.Bytes().data() + (address & QelSimFlashChip::kAddressMask); }
  uint32_t ProgramEnd() const { return mProgramEnd; }

  std::vector<SentRegister> sent;
  std::vector<uint32_t> regions;
  std::vector<uint64_t> cameraCalibration;
  int cameraUpdates = 0;

 private:
  void Read(uint32_t address, uint8_t* out, uint32_t bytes, uint32_t region);

  QelSimFlashChip mChip;
  uint32_t mProgramEnd;
  QelConfig* mConfig = nullptr;
};

// Little-endian stores into flash bytes, for images that the tests alter.
void PutU16(uint8_t* at, uint16_t v);
void PutU32(uint8_t* at, uint32_t v);
// A block header: type, length, next 0, flags, name.
void PutBlockHeader(uint8_t* at, uint16_t type, uint16_t length, uint16_t flags, std::string_view name);
// A configuration made as the device object makes it before a load: the
// microphone tables sized to the microphone count.
void SizeMicrophoneTables(QelConfig& config, uint32_t microphones);
