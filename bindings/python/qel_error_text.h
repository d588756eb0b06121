// The text of the module's exception: where it failed, the library's message
// and the code, the code right-aligned in eight places.
#pragma once

#include <cstdint>
#include <string>

// "Error at NAME: TEXT (rc=0xCODE)", CODE in capital hexadecimal padded with
// blanks to eight places ("(rc=0x       0)").
std::string QelFormatError(const char* name, const char* text, uint32_t code);
