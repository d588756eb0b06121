// Codes, block registers and the compound-block lookup of the library's
// flash access, shared by the API object's flash operations and their
// exports. Block layout and geometry come from the flash store's header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/config/register_map.h"
#include "common/runtime/qel_error_codes.h"

class QelApiInterface;

inline constexpr QelErrorCode QEL_ERR_FLASH_TOO_MUCH_DATA = 0x23202201;
inline constexpr QelErrorCode QEL_ERR_FLASH_NOT_ENOUGH_DATA = 0x23202202;
inline constexpr QelErrorCode QEL_ERR_FLASH_UNKNOWN_BLOCK = 0x23202206;
// A compound block whose pointer table or sub-block offsets read from the
// device do not fit its subsector.
inline constexpr QelErrorCode QEL_ERR_FLASH_BAD_SUBBLOCK = 0x23212206;
// A coordinate that its 15-bit magnitude cannot hold, or not finite.
inline constexpr QelErrorCode QEL_ERR_COORDINATE_RANGE = 0x232A0207;
// An identity string longer than its 255-character field.
inline constexpr QelErrorCode QEL_ERR_INIT_STRING_LONG = 0x232B0207;

// Address registers of the blocks the library rewrites, and the flag
// registers it sets after installing.
inline constexpr uint32_t QEL_REG_FLASH_CAL = QEL_REG_FLASH_ADDR_FIRST + 3;      // 179 "CAL"
inline constexpr uint32_t QEL_REG_FLASH_CAL0 = QEL_REG_FLASH_ADDR_FIRST + 4;     // 180 "CAL0"
inline constexpr uint32_t QEL_REG_FLASH_MICS = QEL_REG_FLASH_ADDR_FIRST + 5;     // 181 "MICS"
inline constexpr uint32_t QEL_REG_FLASH_CAMERA = QEL_REG_FLASH_ADDR_LAST;        // 185 "CAMERA INFO"
inline constexpr uint32_t QEL_REG_CAL_LOADED = QEL_REG_FLASH_FLAGS_FIRST + 3;    // 195
inline constexpr uint32_t QEL_REG_CAMERA_CAL_LOADED = QEL_REG_FLASH_FLAGS_LAST;  // 201

// Calibration and coordinate words a block can hold (3840 bytes).
inline constexpr uint32_t QEL_FLASH_MAX_WORDS = 960;
// Camera range records a 256-byte sub-block can hold.
inline constexpr uint32_t QEL_FLASH_MAX_RANGES = 21;

// Subsector offsets of the sub-blocks whose pointer entry in the compound
// block image `subsector` (4096 bytes) is named `name`, in table order.
// Length and offsets come from the device: more entries than the 256-byte
// table holds, or a sub-block not wholly inside the subsector above its
// table, fail with QEL_ERR_FLASH_BAD_SUBBLOCK.
std::vector<uint32_t> QelFindSubblocks(const uint8_t* subsector, const std::string& name);

// The block address from its address register (REG_READ through the
// service): 0x23200304 when the register is not valid and the caller needs
// it valid, 0x23202206 for address 0 (the block is not in the layout).
uint32_t QelLocateFlashBlock(QelApiInterface& api, uint32_t reg, bool requireValid);
