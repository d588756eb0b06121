/*
 * Keeps a simulated flash chip in one byte vector, which the constructor fills with erased bytes
 * and then with a generated image. Read, Write and Erase check the address first and then work on
 * one whole subsector under mMutex, while Subsector and Patch skip the check. Registers derives
 * the block address registers from the header table in the image as it stands at the call, so
 * earlier patches count.
 */
#include "tests/support/fake_flash.h"

#include <cstring>
#include <string>

#include "common/config/register_map.h"
#include "service/flash/flash_address_guard.h"
#include "service/flash/flash_block_header.h"

namespace {
constexpr size_t kChipBytes = size_t{1} << 24;
constexpr uint8_t kErased = 0xFF;

// The address register of each V2 block name, as the service's loader sets
// them.
const std::map<std::string, uint32_t> kBlockRegisters = {
    {"QEL INFO", QEL_REG_FLASH_ADDR_FIRST},     {"CAL", QEL_REG_FLASH_ADDR_FIRST + 3},
    {"CAL0", QEL_REG_FLASH_ADDR_FIRST + 4},     {"MICS", QEL_REG_FLASH_ADDR_FIRST + 5},
    {"ARRAY INFO", QEL_REG_FLASH_ADDR_FIRST + 6}, {"CAMERA INFO", QEL_REG_FLASH_ADDR_LAST},
};
}  // namespace

FakeFlash::FakeFlash(QelSimFlashImageKind kind, const QelSimFlashImageParams& params)
    : mChip(kChipBytes, kErased), mProgramEnd(params.programAreaBytes), mMicrophones(params.microphones) {
  QelSimBuildFlashImage(kind, params, mChip);
}

std::map<uint32_t, uint32_t> FakeFlash::Registers() const {
  std::map<uint32_t, uint32_t> registers;
  registers[QEL_REG_NUM_MICS] = mMicrophones;
  for (uint32_t reg = QEL_REG_FLASH_ADDR_FIRST; reg <= QEL_REG_FLASH_ADDR_LAST; ++reg) registers[reg] = 0;
  const std::vector<uint8_t> header = Subsector(QEL_FLASH_HEADER_ADDRESS);
  // Entry 0 of the table is passed over. A block is identified by the name in its own header, not
  // by its place in the table, and names without a register are ignored.
  for (uint32_t i = 1; i < QEL_FLASH_V2_ENTRIES; ++i) {
    const TQelBlockPtr entry = QelBlockPtrAt(header.data() + QEL_FLASH_V2_DATA_OFFSET + i * sizeof(TQelBlockPtr));
    if (entry.Address == QEL_FLASH_NO_BLOCK || entry.Address == QEL_FLASH_ERASED_WORD) continue;
    const std::vector<uint8_t> block = Subsector(entry.Address);
    const auto found = kBlockRegisters.find(QelBlockName(QelBlockHeaderAt(block.data()).Name));
    if (found != kBlockRegisters.end()) registers[found->second] = entry.Address;
  }
  return registers;
}

size_t FakeFlash::Offset(uint32_t address) const {
  // With 4096-byte subsectors, address 0x12345 gives offset 0x12000.
  return (address & QEL_FLASH_ADDRESS_MASK) & ~size_t{QEL_FLASH_SUBSECTOR_BYTES - 1};
}

void FakeFlash::Read(uint32_t address, uint32_t region, uint8_t* out) const {
  QelValidateFlashAddr(address, region, mProgramEnd);
  std::lock_guard lock(mMutex);
  std::memcpy(out, mChip.data() + Offset(address), QEL_FLASH_SUBSECTOR_BYTES);
}

void FakeFlash::Write(uint32_t address, uint32_t region, const uint8_t* data) {
  // A refused address throws before the copy, so the chip stays unchanged.
  QelValidateFlashAddr(address, region, mProgramEnd);
  std::lock_guard lock(mMutex);
  std::memcpy(mChip.data() + Offset(address), data, QEL_FLASH_SUBSECTOR_BYTES);
}

void FakeFlash::Erase(uint32_t address, uint32_t region) {
  QelValidateFlashAddr(address, region, mProgramEnd);
  std::lock_guard lock(mMutex);
  std::memset(mChip.data() + Offset(address), kErased, QEL_FLASH_SUBSECTOR_BYTES);
}

std::vector<uint8_t> FakeFlash::Subsector(uint32_t address) const {
  std::lock_guard lock(mMutex);
  const auto at = mChip.begin() + static_cast<std::ptrdiff_t>(Offset(address));
  return std::vector<uint8_t>(at, at + QEL_FLASH_SUBSECTOR_BYTES);
}

void FakeFlash::Patch(uint32_t address, const void* bytes, size_t n) {
  std::lock_guard lock(mMutex);
  // Unlike Offset, this keeps the low address bits, so a patch can start inside a subsector. The
  // masked address plus n must stay within the chip.
  std::memcpy(mChip.data() + (address & QEL_FLASH_ADDRESS_MASK), bytes, n);
}
