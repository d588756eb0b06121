// The device side of the flash store for tests: two simulated flash chips
// (main 200 and reference 100, both holding one of the simulator's images),
// of which the selected one serves every transfer, behind the product's
// flash address guard; erase and write follow the chip's rules and are
// verified as the device's I/O object verifies them. Register writes go
// into the configuration's own register image, and those a device would
// receive (below 128) are kept.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <vector>

#include "common/config/qel_config.h"
#include "common/runtime/qel_error_codes.h"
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
  void FlashEraseSubsector(uint32_t address, uint32_t region) override;
  void FlashWriteSubsector(uint32_t address, const uint8_t* data, uint32_t region) override;
  void FlashReadSubsectorInternal(uint32_t address, uint8_t* subsector) override;
  void FlashWriteSubsectorInternal(uint32_t address, const uint8_t* data) override;
  void FlashSelectEx(uint32_t id) override;
  uint32_t RegisterRead(uint32_t reg) override;
  void UpdateMicrophoneCount() override;

  // The main chip's content (the reference chip's through Chip).
  std::span<uint8_t> Bytes() { return Chip(QEL_FLASH_CHIP_MAIN).Bytes(); }
  uint8_t* At(uint32_t address) { return Bytes().data() + (address & QelSimFlashChip::kAddressMask); }
  QelSimFlashChip& Chip(uint32_t id) { return id == QEL_FLASH_CHIP_REFERENCE ? mReference : mMain; }
  uint32_t ProgramEnd() const { return mProgramEnd; }
  uint32_t Selected() const { return mSelected; }

  std::vector<SentRegister> sent;
  std::vector<uint32_t> regions;
  std::vector<uint64_t> cameraCalibration;
  int cameraUpdates = 0;
  // Subsector erases and page programs the chips took, and the subsectors
  // (24-bit) that the internal path wrote.
  int erases = 0;
  int pagePrograms = 0;
  std::vector<uint32_t> internalWrites;
  // Faults: a selection that is not confirmed; a code that every read of
  // the reference chip fails with.
  bool selectFails = false;
  QelErrorCode referenceReadFault = 0;
  // What the device answers for a register read (LAST_MIC and HW_TYPE set
  // from the image's parameters).
  std::map<uint32_t, uint32_t> deviceRegisters;

 private:
  QelSimFlashChip& SelectedChip() { return Chip(mSelected); }
  void Read(uint32_t address, uint8_t* out, uint32_t bytes);
  void Erase(uint32_t address);
  void Program(uint32_t address, const uint8_t* data);

  QelSimFlashChip mMain;
  QelSimFlashChip mReference;
  uint32_t mSelected = QEL_FLASH_CHIP_MAIN;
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
