// Records of the device flash's configuration area: the 32-byte header at
// the start of every block (V1 page, V2 subsector, V2 sub-block) and the
// 32-byte block pointer of the V2 header table and of compound blocks. Both
// are little-endian on the flash; this host is little-endian too, so a
// record is copied byte for byte.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "service/device/command_unit.h"

static_assert(std::endian::native == std::endian::little, "flash records are read as little-endian");

enum eQelBlockHeaderType : uint16_t {
  QEL_BLOCK_HEADER_TABLE = 0,
  QEL_BLOCK_STRING = 1,
  QEL_BLOCK_BINARY = 2,
  QEL_BLOCK_CONTINUATION = 3,  // V1 continuation page (never followed)
  QEL_BLOCK_COMPOUND = 4,
};

inline constexpr size_t QEL_BLOCK_NAME_BYTES = 24;
// Readers force byte 30 of a header (name byte 22) to 0: a name read from
// flash holds at most 22 characters.
inline constexpr size_t QEL_BLOCK_FORCED_NUL = 30;
inline constexpr size_t QEL_BLOCK_NAME_READ_MAX = 22;

// Flags: bit 0 data present, bit 8 set in every V2 block.
inline constexpr uint16_t QEL_BLOCK_FLAG_VALID = 0x001;
inline constexpr uint16_t QEL_BLOCK_FLAG_V2 = 0x100;

struct TQelBlockHeader {
  uint16_t Type;
  uint16_t Length;  // data bytes
  uint16_t Next;    // V1: page of the continuation; V2: 0
  uint16_t Flags;
  char Name[QEL_BLOCK_NAME_BYTES];
};
static_assert(sizeof(TQelBlockHeader) == 32, "block header is 32 bytes");
static_assert(offsetof(TQelBlockHeader, Name) == 8, "block name at offset 8");

struct TQelBlockPtr {
  uint32_t Zero;
  char Name[QEL_BLOCK_NAME_BYTES];
  uint32_t Address;
};
static_assert(sizeof(TQelBlockPtr) == 32, "block pointer is 32 bytes");
static_assert(offsetof(TQelBlockPtr, Address) == 28, "block address at offset 28");

// Flash geometry (QEL_FLASH_PAGE_BYTES, QEL_FLASH_SUBSECTOR_BYTES: one
// definition, shared with the device's flash commands) and the
// configuration area.
inline constexpr uint32_t QEL_FLASH_ADDRESS_MASK = 0xFFFFFF;
inline constexpr uint32_t QEL_FLASH_HEADER_ADDRESS = 0xFFFFF000;
inline constexpr uint32_t QEL_FLASH_AREA_V1 = 0xFFFFF000;
inline constexpr uint32_t QEL_FLASH_AREA_V1_BYTES = 4096;
inline constexpr uint32_t QEL_FLASH_AREA_V2 = 0xFFFF0000;
inline constexpr uint32_t QEL_FLASH_AREA_V2_BYTES = 65536;
// Table entries that mark an unused slot.
inline constexpr uint32_t QEL_FLASH_NO_BLOCK = 0;
inline constexpr uint32_t QEL_FLASH_ERASED_WORD = 0xFFFFFFFF;

// Region values of a flash access.
inline constexpr uint32_t QEL_FLASH_REGION_CONFIG = 1;
inline constexpr uint32_t QEL_FLASH_REGION_OEM = 2;
inline constexpr uint32_t QEL_FLASH_REGION_GP = 4;
inline constexpr uint32_t QEL_FLASH_REGION_ANY = 0xFFFFFFFF;

// V1: a block is a page, data from offset 32 (224 bytes); the header page
// holds 56 u32 page addresses.
inline constexpr uint32_t QEL_FLASH_V1_DATA_OFFSET = 32;
inline constexpr uint32_t QEL_FLASH_V1_DATA_BYTES = QEL_FLASH_PAGE_BYTES - QEL_FLASH_V1_DATA_OFFSET;
inline constexpr uint32_t QEL_FLASH_V1_ENTRIES = 56;
// V2: a block is a subsector, data from offset 256 (3840 bytes); the header
// table holds 8 block pointers.
inline constexpr uint32_t QEL_FLASH_V2_DATA_OFFSET = 256;
inline constexpr uint32_t QEL_FLASH_V2_DATA_BYTES = QEL_FLASH_SUBSECTOR_BYTES - QEL_FLASH_V2_DATA_OFFSET;
inline constexpr uint32_t QEL_FLASH_V2_ENTRIES = 8;
// A compound block's sub-block: 512 bytes, data from its offset 256, at
// most 256 data bytes.
inline constexpr uint32_t QEL_FLASH_SUBBLOCK_BYTES = 512;
inline constexpr uint32_t QEL_FLASH_SUBBLOCK_DATA_OFFSET = 256;
inline constexpr uint32_t QEL_FLASH_SUBBLOCK_DATA_BYTES = 256;
inline constexpr uint32_t QEL_FLASH_MAX_SUBBLOCKS = 7;

// A little-endian record or number at that place of a flash image (any
// alignment).
template <typename T>
T QelFlashRecordAt(const uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}
// The header at the start of a block image.
inline TQelBlockHeader QelBlockHeaderAt(const uint8_t* block) { return QelFlashRecordAt<TQelBlockHeader>(block); }
// The pointer at that place of a table.
inline TQelBlockPtr QelBlockPtrAt(const uint8_t* entry) { return QelFlashRecordAt<TQelBlockPtr>(entry); }
// The name of a header or pointer up to its NUL, at most 22 characters.
inline std::string QelBlockName(const char (&name)[QEL_BLOCK_NAME_BYTES]) {
  return std::string(name, strnlen(name, QEL_BLOCK_NAME_READ_MAX));
}
