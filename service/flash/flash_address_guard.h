// The flash address guard that every flash access of a device passes: the
// program area stays protected and a region value confines the address to
// the areas it names (1 configuration 0xFF0000-0xFFFFFF, 2 OEM
// 0xFE1000-0xFEFFFF, 4 general-purpose 0xFE0000-0xFE0FFF, 0xFFFFFFFF any
// area above the program).
#pragma once

#include <cstdint>

// Throws 0x23202307 while the program-area end is unknown (0), 0x23210307
// below it, 0x23220307 or 0x23230307 outside the named area.
void QelValidateFlashAddr(uint32_t address, uint32_t region, uint32_t programEnd);
