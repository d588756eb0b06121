/*
 * Serves flash transfers and register accesses from two in-memory chips and an attached
 * configuration, so tests can run without a device. The region-taking calls pass the address guard
 * first, while the internal pair goes straight to the selected chip. Writing is an erase followed
 * by page programs, each read back and compared, and failures leave as thrown codes. A
 * configuration must be attached before the register calls, which dereference it.
 */
#include "tests/flash/sim_flash_port.h"

#include <algorithm>
#include <cstring>

#include "common/config/register_map.h"
#include "common/runtime/qel_error_codes.h"
#include "common/runtime/qel_time.h"
#include "service/flash/flash_address_guard.h"

namespace {
// The device's I/O codes: the flash stays busy through every wait, an
// erase leaves a byte other than 0xFF, a page reads back other than written.
constexpr QelErrorCode kErrFlashBusy = 0x23202303;
constexpr QelErrorCode kErrEraseFailed = 0x23202310;
constexpr QelErrorCode kErrWriteVerify = 0x23202311;
constexpr QelErrorCode kErrUnknownHardware = 0x23220306;
}  // namespace

SimFlashPort::SimFlashPort(QelSimFlashImageKind kind, const QelSimFlashImageParams& params)
    : mProgramEnd(params.programAreaBytes) {
  QelSimBuildFlashImage(kind, params, mMain.Bytes());
  QelSimBuildFlashImage(kind, params, mReference.Bytes());
  deviceRegisters[QEL_REG_HW_TYPE] = 3;
  // The register holds the last index, not the count: 40 microphones give 39.
  deviceRegisters[QEL_REG_LAST_MIC] = params.microphones - 1;
}

void SimFlashPort::Read(uint32_t address, uint8_t* out, uint32_t bytes) {
  // Only reads through this method meet the injected fault; the read-back in Erase and Program
  // asks the chip directly.
  if (mSelected == QEL_FLASH_CHIP_REFERENCE && referenceReadFault != 0) QelThrow(referenceReadFault);
  const QelSimFlashChip& chip = SelectedChip();
  for (uint32_t i = 0; i < bytes; ++i) out[i] = chip.ReadByte(address + i);
}

void SimFlashPort::FlashReadPage(uint32_t address, uint8_t* page, uint32_t region) {
  // Recorded before the guard runs, so a refused read is listed too.
  regions.push_back(region);
  QelValidateFlashAddr(address, region, mProgramEnd);
  Read(address, page, QelSimFlashChip::kPageBytes);
}

void SimFlashPort::FlashReadSubsector(uint32_t address, uint8_t* subsector, uint32_t region) {
  regions.push_back(region);
  QelValidateFlashAddr(address, region, mProgramEnd);
  Read(address, subsector, QelSimFlashChip::kSubsectorBytes);
}

void SimFlashPort::Erase(uint32_t address) {
  QelSimFlashChip& chip = SelectedChip();
  const uint64_t now = GetTickCount64Ns();
  chip.Advance(now);
  if (chip.Busy()) QelThrow(kErrFlashBusy);
  chip.SetWriteEnable(true);
  erases += chip.EraseSubsector(address, now, 0);
  // Rounds down to the subsector start, which works only while the subsector size is a power of
  // two.
  const uint32_t start = address & QelSimFlashChip::kAddressMask & ~(QelSimFlashChip::kSubsectorBytes - 1);
  for (uint32_t i = 0; i < QelSimFlashChip::kSubsectorBytes; ++i)
    if (chip.ReadByte(start + i) != 0xFF) QelThrow(kErrEraseFailed);
}

void SimFlashPort::Program(uint32_t address, const uint8_t* data) {
  QelSimFlashChip& chip = SelectedChip();
  const uint32_t start = address & QelSimFlashChip::kAddressMask & ~(QelSimFlashChip::kSubsectorBytes - 1);
  for (uint32_t page = 0; page < QelSimFlashChip::kSubsectorBytes; page += QelSimFlashChip::kPageBytes) {
    const uint64_t now = GetTickCount64Ns();
    chip.Advance(now);
    if (chip.Busy()) QelThrow(kErrFlashBusy);
    // Set anew for each page, since serial NOR flash drops its write enable after every program.
    chip.SetWriteEnable(true);
    pagePrograms += chip.ProgramPage(start + page, data + page, now, 0);
    for (uint32_t i = 0; i < QelSimFlashChip::kPageBytes; ++i)
      if (chip.ReadByte(start + page + i) != data[page + i]) QelThrow(kErrWriteVerify);
  }
}

void SimFlashPort::FlashEraseSubsector(uint32_t address, uint32_t region) {
  QelValidateFlashAddr(address, region, mProgramEnd);
  Erase(address);
}

void SimFlashPort::FlashWriteSubsector(uint32_t address, const uint8_t* data, uint32_t region) {
  QelValidateFlashAddr(address, region, mProgramEnd);
  // Programming NOR flash can only clear bits, so the erase must come first. If Program then
  // throws, the old content is already gone.
  Erase(address);
  Program(address, data);
}

void SimFlashPort::FlashReadSubsectorInternal(uint32_t address, uint8_t* subsector) {
  Read(address, subsector, QelSimFlashChip::kSubsectorBytes);
}

void SimFlashPort::FlashWriteSubsectorInternal(uint32_t address, const uint8_t* data) {
  // Noted before the erase, so a failed write is listed as well.
  internalWrites.push_back(address & QelSimFlashChip::kAddressMask);
  Erase(address);
  Program(address, data);
}

void SimFlashPort::FlashSelectEx(uint32_t id) {
  // Throws before the assignment, so the chip selected earlier keeps serving.
  if (selectFails) QelThrow(0);
  mSelected = id;
}

uint32_t SimFlashPort::RegisterRead(uint32_t reg) {
  // A register with no entry in the map is added and answers 0.
  mConfig->Registers().RegisterSet(reg, deviceRegisters[reg]);
  return mConfig->Registers().RegisterGet(reg);
}

void SimFlashPort::UpdateMicrophoneCount() {
  QelConfigRegisters& r = mConfig->Registers();
  // Looks at the configuration's image, not at deviceRegisters; RegisterRead is what copies an
  // answer across. A nonzero value is kept, and zero falls back to the hardware type's last index,
  // such as 31 for 32 microphones.
  if (r.RegisterGet(QEL_REG_LAST_MIC) == 0) {
    switch (r.RegisterGet(QEL_REG_HW_TYPE)) {
      case 2: r.RegisterSet(QEL_REG_LAST_MIC, 31); break;
      case 3:
      case 4:
      case 5:
      case 7:
      case 8: r.RegisterSet(QEL_REG_LAST_MIC, 39); break;
      case 6: r.RegisterSet(QEL_REG_LAST_MIC, 63); break;
      default: QelThrow(kErrUnknownHardware);
    }
  }
  SizeMicrophoneTables(*mConfig, r.RegisterGet(QEL_REG_NUM_MICS));
}

void SimFlashPort::RegisterWrite(uint32_t reg, uint32_t value) {
  mConfig->Registers().RegisterSet(reg, value);
  // The image takes every write, but only device-kind registers are logged as sent.
  if (QelRegisterMapEntry(reg)->kind == QelRegisterKind::Device) sent.push_back({reg, value});
}

void SimFlashPort::UpdateCameraCalibration(const uint64_t* values, uint32_t count) {
  cameraCalibration.assign(values, values + count);
  ++cameraUpdates;
}

void PutU16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v);
  // 0x1234 is stored as 0x34, 0x12.
  at[1] = static_cast<uint8_t>(v >> 8);
}

void PutU32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

void PutBlockHeader(uint8_t* at, uint16_t type, uint16_t length, uint16_t flags, std::string_view name) {
  PutU16(at, type);
  PutU16(at + 2, length);
  PutU16(at + 4, 0);
  PutU16(at + 6, flags);
  std::memset(at + 8, 0, 24);
  // Fills a 32-byte header, so that much must be writable. At most 23 name bytes are copied over
  // the zeroed 24, which keeps a terminating zero: a 30-character name loses its last 7.
  std::memcpy(at + 8, name.data(), std::min<size_t>(name.size(), 23));
}

void SizeMicrophoneTables(QelConfig& config, uint32_t microphones) {
  config.Registers().CalCoeff().SetSize(microphones);
  config.Registers().MicCoordX().SetSize(microphones);
  config.Registers().MicCoordY().SetSize(microphones);
}
