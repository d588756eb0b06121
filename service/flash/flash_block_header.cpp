/*
 * Reads a name field that may lack a NUL, so the length is bounded.
 */
#include "service/flash/flash_block_header.h"

#include <cstring>

std::string QelBlockName(const char (&name)[QEL_BLOCK_NAME_BYTES]) {
  return std::string(name, strnlen(name, QEL_BLOCK_NAME_READ_MAX));
}
