// The USB command format of the device: every byte sent to it belongs to a
// 4-byte unit that writes an 8-bit value to one of the device's 8-bit unit
// addresses. The high nibble of each byte tells its place in the unit (0x7_,
// 0xE_, 0x8_, 0x8_), so the device can find the start of a unit again after
// a broken one; the low nibbles carry the address and the value.
#pragma once

#include <array>
#include <cstdint>

// QEL_FLASH_SUBSECTOR_BYTES: one subsector is also what a client's flash
// request carries, so both sides share one constant.
#include "common/channel/service_message.h"

inline constexpr uint32_t QEL_UNIT_BYTES = 4;

// Unit addresses.
inline constexpr uint8_t QEL_UNIT_COMMAND = 0x10;    // one of the commands below
inline constexpr uint8_t QEL_UNIT_DATA0 = 0x14;      // data word bits 0-7 (alone: one flash data byte)
inline constexpr uint8_t QEL_UNIT_DATA1 = 0x15;      // bits 8-15
inline constexpr uint8_t QEL_UNIT_DATA2 = 0x16;      // bits 16-23
inline constexpr uint8_t QEL_UNIT_DATA3 = 0x17;      // bits 24-31
inline constexpr uint8_t QEL_UNIT_ADDRESS0 = 0x18;   // address bits 0-7 (alone: a register number)
inline constexpr uint8_t QEL_UNIT_ADDRESS1 = 0x19;   // bits 8-15
inline constexpr uint8_t QEL_UNIT_ADDRESS2 = 0x1A;   // bits 16-23
inline constexpr uint8_t QEL_UNIT_ADDRESS3 = 0x1B;   // bits 24-31
inline constexpr uint8_t QEL_UNIT_OPERATION = 0x1C;  // one of the operations below
inline constexpr uint8_t QEL_UNIT_EXTRA1 = 0x1D;     // 0x1D to 0x1F: part of the register read request
inline constexpr uint8_t QEL_UNIT_EXTRA2 = 0x1E;
inline constexpr uint8_t QEL_UNIT_EXTRA3 = 0x1F;

// Commands (address 0x10).
inline constexpr uint8_t QEL_COMMAND_IO_RESET = 1;  // flush the device pipeline
inline constexpr uint8_t QEL_COMMAND_BEGIN = 4;     // begin a transaction
inline constexpr uint8_t QEL_COMMAND_END = 5;       // end a transaction
inline constexpr uint8_t QEL_COMMAND_START_INPUT = 8;
inline constexpr uint8_t QEL_COMMAND_STOP_INPUT = 9;

// Operations (address 0x1C). The device answers a register read with
// register reply words, a flash byte read with one flash byte reply, and the
// flash status request and flash wait with a flash status reply.
inline constexpr uint8_t QEL_OP_REGISTER_READ = 0x21;
inline constexpr uint8_t QEL_OP_REGISTER_WRITE = 0x22;
inline constexpr uint8_t QEL_OP_FLASH_STATUS = 0x30;
inline constexpr uint8_t QEL_OP_FLASH_WRITE_ENABLE = 0x31;
inline constexpr uint8_t QEL_OP_FLASH_WRITE_DISABLE = 0x32;
inline constexpr uint8_t QEL_OP_FLASH_WAIT = 0x34;        // report the status register once idle
inline constexpr uint8_t QEL_OP_FLASH_ERASE = 0x35;       // the 4096-byte subsector at the address
inline constexpr uint8_t QEL_OP_FLASH_READ_BYTE = 0x38;   // the flash byte at the address
inline constexpr uint8_t QEL_OP_FLASH_PAGE_START = 0x3C;  // start loading a page
inline constexpr uint8_t QEL_OP_FLASH_PAGE_LOAD = 0x3D;   // load the byte held at 0x14 into the page
inline constexpr uint8_t QEL_OP_FLASH_PROGRAM = 0x3E;     // program the loaded page at the address

// Flash geometry the sequences work in.
inline constexpr uint32_t QEL_FLASH_PAGE_BYTES = 256;

// The four bytes of the unit [address = value], in sending order.
constexpr std::array<uint8_t, QEL_UNIT_BYTES> QelEncodeUnit(uint8_t address, uint8_t value) {
  return {static_cast<uint8_t>(0x70 | (address >> 4)), static_cast<uint8_t>(0xE0 | (address & 0x0F)),
          static_cast<uint8_t>(0x80 | (value >> 4)), static_cast<uint8_t>(0x80 | (value & 0x0F))};
}
