#include "service/flash/flash_block_header.h"

#include <cstring>

TQelBlockHeader QelBlockHeaderAt(const uint8_t* block) {
  TQelBlockHeader header;
  std::memcpy(&header, block, sizeof header);
  return header;
}

TQelBlockPtr QelBlockPtrAt(const uint8_t* entry) {
  TQelBlockPtr pointer;
  std::memcpy(&pointer, entry, sizeof pointer);
  return pointer;
}

std::string QelBlockName(const char (&name)[QEL_BLOCK_NAME_BYTES]) {
  return std::string(name, strnlen(name, QEL_BLOCK_NAME_READ_MAX));
}
