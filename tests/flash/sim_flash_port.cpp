#include "tests/flash/sim_flash_port.h"

#include <algorithm>
#include <cstring>

#include "common/config/register_map.h"
#include "service/flash/flash_address_guard.h"

SimFlashPort::SimFlashPort(QelSimFlashImageKind kind, const QelSimFlashImageParams& params)
    : mProgramEnd(params.programAreaBytes) {
  QelSimBuildFlashImage(kind, params, mChip.Bytes());
}

void SimFlashPort::Read(uint32_t address, uint8_t* out, uint32_t bytes, uint32_t region) {
  regions.push_back(region);
  QelValidateFlashAddr(address, region, mProgramEnd);
  for (uint32_t i = 0; i < bytes; ++i) out[i] = mChip.ReadByte(address + i);
}

void SimFlashPort::FlashReadPage(uint32_t address, uint8_t* page, uint32_t region) {
  Read(address, page, QelSimFlashChip::kPageBytes, region);
}

void SimFlashPort::FlashReadSubsector(uint32_t address, uint8_t* subsector, uint32_t region) {
  Read(address, subsector, QelSimFlashChip::kSubsectorBytes, region);
}

void SimFlashPort::RegisterWrite(uint32_t reg, uint32_t value) {
  mConfig->Registers().RegisterSet(reg, value);
  if (QelRegisterMapEntry(reg)->kind == QelRegisterKind::Device) sent.push_back({reg, value});
}

void SimFlashPort::UpdateCameraCalibration(const uint64_t* values, uint32_t count) {
  cameraCalibration.assign(values, values + count);
  ++cameraUpdates;
}

void PutU16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v);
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
  std::memcpy(at + 8, name.data(), std::min<size_t>(name.size(), 23));
}

void SizeMicrophoneTables(QelConfig& config, uint32_t microphones) {
  config.Registers().CalCoeff().SetSize(microphones);
  config.Registers().MicCoordX().SetSize(microphones);
  config.Registers().MicCoordY().SetSize(microphones);
}
