// The register image of one device configuration: 256 numbered 32-bit
// registers and the four coefficient tables written through port registers.
// Every write goes through RegisterSet, whose effects (register map) apply
// alike in the service and in the client library. No lock: each process uses
// an image from one thread at a time.
#pragma once

#include <array>
#include <cstdint>

#include "common/config/config_dword_array.h"
#include "common/config/register_map.h"

class QelConfigRegisters {
 public:
  // All registers unset, then the map's defaults stored directly (without
  // effects), then the four tables.
  QelConfigRegisters();
  QelConfigRegisters(const QelConfigRegisters&) = delete;
  QelConfigRegisters& operator=(const QelConfigRegisters&) = delete;

  // Throws 0x23270207 for an index above 255.
  uint32_t RegisterGet(uint32_t index) const;
  // Stores with the register's effect. Throws 0x23280207 for an index above
  // 255, 0x23200208 for a rate outside the family of register 72, 0x23250207
  // for a block size without a code, 0x23200207 for a channel count (register
  // 128, or register 4 plus 1) above QEL_XML_MAX_COUNT, which a configuration
  // text could not carry back, and the table's code for a port word beyond
  // its table. A refused value is not kept: the register and the registers
  // derived from it keep their previous values.
  void RegisterSet(uint32_t index, uint32_t value);

  uint32_t BlockSize() const { return reg[QEL_REG_BLOCKSIZE]; }
  // Samples of all channels in one block (32-bit product).
  uint32_t FrameSize() const { return reg[QEL_REG_NUM_MICS] * reg[QEL_REG_BLOCKSIZE]; }
  static constexpr uint32_t NumRegisters() { return QEL_NUM_REGISTERS; }

  // The format-word code of a block size; throws 0x23250207 for a size
  // without one (32 has code 0 only while register 238 is exactly 1).
  uint32_t BlockSizeCode(uint32_t size) const;
  // Register 71 := position of register 144 in the family that register 72
  // names. A rate missing from its family throws 0x23200208 and leaves
  // register 71 unchanged; a register 72 naming no family checks nothing.
  void UpdateSampleRate();
  // Recomputes the format word (register 38) after a write of 145, 148 or
  // 149; any other index changes nothing.
  void UpdateDravFormatCode(uint32_t index);

  QelConfigDwordArray& CalCoeff() { return mCalCoeff; }
  QelConfigDwordArray& MicCoordX() { return mMicCoordX; }
  QelConfigDwordArray& MicCoordY() { return mMicCoordY; }
  QelConfigDwordArray& CameraCal() { return mCameraCal; }
  const QelConfigDwordArray& CalCoeff() const { return mCalCoeff; }
  const QelConfigDwordArray& MicCoordX() const { return mMicCoordX; }
  const QelConfigDwordArray& MicCoordY() const { return mMicCoordY; }
  const QelConfigDwordArray& CameraCal() const { return mCameraCal; }

 private:
  // Stores the value, then runs the derivation; when that throws, the
  // previous value is put back before the code goes on to the caller, so a
  // refused value never stays in the image.
  template <typename Derive>
  void StoreThenDerive(uint32_t index, uint32_t value, Derive derive);

  std::array<uint32_t, QEL_NUM_REGISTERS> reg;
  QelConfigDwordArray mCalCoeff;   // port 69: calibration per channel, 16 fraction bits
  QelConfigDwordArray mMicCoordX;  // port 133: bits 0..14 tenths of a mm, bit 15 sign
  QelConfigDwordArray mMicCoordY;  // port 134: same encoding
  QelConfigDwordArray mCameraCal;  // port 165: 23 doubles as four 16-bit words each
};
