/*
 * Keeps the write side of the chip: a program or erase passes one shared gate, changes the data at
 * once, and then only holds the busy flag up until Advance sees its end time.
 */
#include "sim/sim_flash_chip.h"

#include <algorithm>

QelSimFlashChip::QelSimFlashChip() : mData(kBytes, 0xFF) {}

void QelSimFlashChip::Advance(uint64_t nowNs) {
  if (mBusy && nowNs >= mBusyUntilNs) {
    mBusy = false;
    mWriteEnable = false;
  }
}

void QelSimFlashChip::SetWriteEnable(bool on) {
  if (!Busy()) mWriteEnable = on;
}

void QelSimFlashChip::StartBusy(uint64_t nowNs, uint64_t busyNs) {
  mBusy = true;
  mBusyUntilNs = nowNs + busyNs;
  // With a busy time of 0 the operation ends here, latch cleared, without waiting for the next
  // Advance.
  Advance(nowNs);
}

bool QelSimFlashChip::Accepts() {
  // A refusal while busy leaves the latch set; write protection clears it.
  if (!mWriteEnable || Busy()) return false;
  if (mWriteProtect) {
    mWriteEnable = false;
    return false;
  }
  return true;
}

bool QelSimFlashChip::EraseSubsector(uint32_t address, uint64_t nowNs, uint64_t busyNs) {
  if (!Accepts()) return false;
  const uint32_t start = address & kAddressMask & ~(kSubsectorBytes - 1);
  std::fill_n(mData.begin() + start, kSubsectorBytes, uint8_t{0xFF});
  StartBusy(nowNs, busyNs);
  return true;
}

bool QelSimFlashChip::ProgramPage(uint32_t address, const uint8_t* data, uint64_t nowNs, uint64_t busyNs) {
  if (!Accepts()) return false;
  const uint32_t start = address & kAddressMask & ~(kPageBytes - 1);
  for (uint32_t i = 0; i < kPageBytes; ++i) mData[start + i] &= data[i];
  StartBusy(nowNs, busyNs);
  return true;
}

void QelSimFlashChip::PowerReset() {
  mWriteEnable = false;
  mBusy = false;
}
