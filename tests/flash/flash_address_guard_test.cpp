// The flash address guard: program area protected, region values confining
// an address to their areas.
#include <gtest/gtest.h>

#include "service/flash/flash_address_guard.h"
#include "service/flash/flash_block_header.h"
#include "tests/support/thrown_code.h"

namespace {

// Feeds a table of addresses, regions and program ends to the guard and compares the code each
// call throws, 0 meaning the address is accepted. Neighbouring rows pin the area edges: 0xFE0FFF
// is refused for OEM while 0xFE1000 passes.
TEST(FlashAddressGuard, AreasAndCodes) {
  // An exclusive limit: 0xFE0000 itself is accepted in the GP row.
  constexpr uint32_t kProgramEnd = 0xFE0000;
  const struct {
    // A programEnd of 0 refuses even 0xFFFFF000, which passes once the end is known.
    uint32_t address, region, programEnd;
    // For OEM and GP, 0x23220307 marks an address in the 0xFF0000 range, 0x23230307 one on the
    // wrong side of 0xFE1000.
    QelErrorCode code;
  } cases[] = {
      {0xFFFFF000, QEL_FLASH_REGION_CONFIG, 0, 0x23202307},  // program end not yet known
      {0x00100000, QEL_FLASH_REGION_ANY, kProgramEnd, 0x23210307},
      {0xFF100000, QEL_FLASH_REGION_ANY, kProgramEnd, 0x23210307},  // top byte set, program address
      {0x00900000, QEL_FLASH_REGION_ANY, 0x10000, 0x23220307},    // bits 17 and 18 clear
      {0xFFFFF000, QEL_FLASH_REGION_CONFIG, kProgramEnd, 0},
      {0x00FF0000, QEL_FLASH_REGION_CONFIG, kProgramEnd, 0},
      {0x00FEF000, QEL_FLASH_REGION_CONFIG, kProgramEnd, 0x23220307},
      {0x00FE1000, QEL_FLASH_REGION_OEM, kProgramEnd, 0},
      {0x00FEFFFF, QEL_FLASH_REGION_OEM, kProgramEnd, 0},
      {0x00FE0FFF, QEL_FLASH_REGION_OEM, kProgramEnd, 0x23230307},
      {0x00FF1000, QEL_FLASH_REGION_OEM, kProgramEnd, 0x23220307},
      {0x00FE0000, QEL_FLASH_REGION_GP, kProgramEnd, 0},
      {0x00FE1000, QEL_FLASH_REGION_GP, kProgramEnd, 0x23230307},
      {0x00FF0000, QEL_FLASH_REGION_GP, kProgramEnd, 0x23220307},
      {0x00FE5000, QEL_FLASH_REGION_ANY, kProgramEnd, 0},
  };
  // EXPECT_EQ lets later rows run after a mismatch, so the message must identify the row.
  for (const auto& c : cases)
    EXPECT_EQ(ThrownCode([&] { QelValidateFlashAddr(c.address, c.region, c.programEnd); }), c.code)
        << std::hex << c.address << " region " << c.region;
}

}  // namespace
