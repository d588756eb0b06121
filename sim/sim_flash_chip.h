// One 16 MB serial NOR flash chip of a simulated device: erased bytes read
// 0xFF, a program can only clear bits (new = old AND data), an erase sets a
// whole 4096-byte subsector back to 0xFF. Program and erase need the write
// enable latch, keep the chip busy for their time and clear the latch when
// they end. Reads of a busy chip return the current data.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

class QelSimFlashChip {
 public:
  static constexpr uint32_t kBytes = 16u << 20;
  static constexpr uint32_t kPageBytes = 256;
  static constexpr uint32_t kSubsectorBytes = 4096;
  static constexpr uint32_t kAddressMask = kBytes - 1;

  // Status register bits.
  static constexpr uint8_t kStatusBusy = 0x01;         // write in progress
  static constexpr uint8_t kStatusWriteEnable = 0x02;  // write enable latch

  QelSimFlashChip();

  // Ends a program or erase whose time has passed.
  void Advance(uint64_t nowNs);
  bool Busy() const { return mBusy || mStuckBusy; }
  uint8_t Status() const {
    return static_cast<uint8_t>((Busy() ? kStatusBusy : 0) | (mWriteEnable ? kStatusWriteEnable : 0));
  }
  // Ignored while busy, as the chip ignores every command but a status read.
  void SetWriteEnable(bool on);
  // Byte at the low 24 bits of the address.
  uint8_t ReadByte(uint32_t address) const { return mData[address & kAddressMask]; }
  // Erases the subsector that holds the address; false (nothing changed)
  // without the write enable latch, while busy or write-protected (the
  // latch then clears).
  bool EraseSubsector(uint32_t address, uint64_t nowNs, uint64_t busyNs);
  // Programs the page that holds the address with 256 bytes; false (nothing
  // changed) as for an erase.
  bool ProgramPage(uint32_t address, const uint8_t* data, uint64_t nowNs, uint64_t busyNs);
  // Power loss: the latch clears and a running operation ends.
  void PowerReset();

  // Faults: the chip reports busy for good (and so takes no command), or
  // ignores program and erase.
  void SetStuckBusy(bool on) { mStuckBusy = on; }
  void SetWriteProtect(bool on) { mWriteProtect = on; }

  // The whole content, for tests and images.
  std::span<uint8_t> Bytes() { return mData; }
  std::span<const uint8_t> Bytes() const { return mData; }

 private:
  void StartBusy(uint64_t nowNs, uint64_t busyNs);
  // Write enable set, idle and not protected.
  bool Accepts();

  std::vector<uint8_t> mData;
  bool mWriteEnable = false;
  bool mBusy = false;
  uint64_t mBusyUntilNs = 0;
  bool mStuckBusy = false;
  bool mWriteProtect = false;
};
