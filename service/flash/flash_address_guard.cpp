/*
 * Confines a flash address by a fixed series of bit tests, throwing at the first that fails. The
 * program area is ruled out first, for any region value, then addresses without bits 17 and 18
 * set, and last each region bit adds its own test on bit 16 or bits 12 to 15. The address
 * 0xFFFFF000, masked to 0xFFF000, has bits 16 to 18 set and so passes for the configuration
 * region.
 */
#include "service/flash/flash_address_guard.h"

#include "common/runtime/qel_error_codes.h"
#include "service/flash/flash_block_header.h"

namespace {
constexpr QelErrorCode kErrIllegalAddress = 0x23202307;
constexpr QelErrorCode kErrInProgram = 0x23210307;
constexpr QelErrorCode kErrOutsideTop = 0x23220307;
constexpr QelErrorCode kErrOutsideArea = 0x23230307;

constexpr uint32_t kBit16 = 1u << 16;
constexpr uint32_t kBits17And18 = 3u << 17;
constexpr uint32_t kBits12To15 = 0xFu << 12;
}  // namespace

void QelValidateFlashAddr(uint32_t address, uint32_t region, uint32_t programEnd) {
  if (programEnd == 0) QelThrow(kErrIllegalAddress);
  // Addresses of the top areas carry a set top byte; only 24 bits select.
  if ((address & QEL_FLASH_ADDRESS_MASK) < programEnd) QelThrow(kErrInProgram);
  if ((address & kBits17And18) != kBits17And18) QelThrow(kErrOutsideTop);
  // This must come before the bit tests: 0xFFFFFFFF has every region bit set and would otherwise
  // be held to all three areas at once.
  if (region == QEL_FLASH_REGION_ANY) return;
  const bool upper = (address & kBit16) != 0;
  if (region & QEL_FLASH_REGION_OEM) {
    if (upper) QelThrow(kErrOutsideTop);
    if ((address & kBits12To15) == 0) QelThrow(kErrOutsideArea);
  }
  if (region & QEL_FLASH_REGION_GP) {
    if (upper) QelThrow(kErrOutsideTop);
    if ((address & kBits12To15) != 0) QelThrow(kErrOutsideArea);
  }
  if ((region & QEL_FLASH_REGION_CONFIG) && !upper) QelThrow(kErrOutsideTop);
}
