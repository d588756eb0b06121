// The logic of a simulated device behind its USB bridge: decodes the host's
// command units, keeps the unit registers (data word, address word), the
// device registers and the flash page buffer, performs register reads and
// writes and the flash operations on the selected chip, answers with reply
// packets, and runs acquisition through its stream engine.
//
// It has no clock of its own: the owner passes the current time with every
// call, and Advance completes what has fallen due since the last call.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <utility>
#include <vector>

#include "sim/sim_byte_queue.h"
#include "sim/sim_device_config.h"
#include "sim/sim_flash_chip.h"
#include "sim/sim_registers.h"
#include "sim/sim_stats.h"
#include "sim/sim_stream_engine.h"
#include "sim/sim_unit_decoder.h"

// Unit addresses.
enum : uint8_t {
  QEL_SIM_UNIT_COMMAND = 0x10,
  QEL_SIM_UNIT_DATA0 = 0x14,     // data word bits 0-7 .. 0x17 bits 24-31
  QEL_SIM_UNIT_ADDRESS0 = 0x18,  // address word bits 0-7 .. 0x1B bits 24-31
  QEL_SIM_UNIT_OPERATION = 0x1C,
  QEL_SIM_UNIT_EXTRA0 = 0x1D,    // 0x1D..0x1F: stored, without effect
};

// Commands (unit 0x10).
enum : uint8_t {
  QEL_SIM_CMD_IO_RESET = 1,
  QEL_SIM_CMD_BEGIN = 4,
  QEL_SIM_CMD_END = 5,
  QEL_SIM_CMD_START_INPUT = 8,
  QEL_SIM_CMD_STOP_INPUT = 9,
};

// Operations (unit 0x1C).
enum : uint8_t {
  QEL_SIM_OP_REGISTER_READ = 0x21,
  QEL_SIM_OP_REGISTER_WRITE = 0x22,
  QEL_SIM_OP_FLASH_STATUS = 0x30,
  QEL_SIM_OP_WRITE_ENABLE = 0x31,
  QEL_SIM_OP_WRITE_DISABLE = 0x32,
  QEL_SIM_OP_FLASH_WAIT = 0x34,
  QEL_SIM_OP_ERASE_SUBSECTOR = 0x35,
  QEL_SIM_OP_READ_BYTE = 0x38,
  QEL_SIM_OP_PAGE_START = 0x3C,
  QEL_SIM_OP_PAGE_LOAD = 0x3D,
  QEL_SIM_OP_PAGE_PROGRAM = 0x3E,
};

class QelSimCore {
 public:
  QelSimCore(const QelSimDeviceConfig& config, QelSimFlashChip& main, QelSimFlashChip& reference);

  // Power-on starting from one chip: registers to their power-on values,
  // everything else cleared. The device is deaf for the boot time and, with
  // the boot check, for good when the chip holds no program.
  void PowerOn(uint64_t nowNs, bool fromReference);
  // Everything stops; output not yet taken is lost.
  void PowerOff(uint64_t nowNs);
  bool Powered() const { return mPowered; }
  // Firmware reset (the bridge re-entering FIFO mode): acquisition stops,
  // the FIFO empties, the decoder resynchronises, the page buffer, the write
  // enable latch and output not yet taken are cleared. Registers keep their
  // values.
  void FirmwareReset(uint64_t nowNs);
  // The chip that flash commands reach.
  void SelectChip(bool reference) { mChip = reference ? &mReference : &mMain; }
  // True when the device takes commands at this time.
  bool Listening(uint64_t nowNs) const { return mPowered && !mBricked && nowNs >= mBootDoneNs; }

  // Host bytes written at this time. They reach the decoder only through an
  // open data path (the bridge in FIFO mode) while the device listens;
  // otherwise they are dropped and counted.
  void Receive(const uint8_t* data, size_t size, uint64_t nowNs, bool dataPath);
  // Completes what falls due up to this time: flash busy times and the
  // status replies that wait for them, acquired frames, status packets; with
  // a host queue (the data path open) output moves into it.
  void Advance(uint64_t nowNs, QelSimByteQueue* host);

  bool Acquiring() const { return mStream.Acquiring(); }
  QelSimStreamEngine& Stream() { return mStream; }
  const QelSimStreamEngine& Stream() const { return mStream; }
  QelSimRegisters& Registers() { return mRegisters; }
  const QelSimRegisters& Registers() const { return mRegisters; }
  QelSimStats Stats() const;
  // Counted by the bridge side, kept here with the others.
  void CountFirmwareReset() { ++mStats.firmwareResets; }
  void CountFailedCall() { ++mStats.failedCalls; }
  // Register writes from the host, oldest first (the newest 4096).
  const std::vector<std::pair<uint8_t, uint32_t>>& RegisterWriteLog() const { return mWriteLog; }

  // Faults: no replies at all, or none for one register; a device that
  // boots whatever its program area holds.
  void SetMuted(bool on) { mMuted = on; }
  void MuteRegister(uint8_t reg, bool on) { mMutedRegisters[reg] = on; }
  void SetBootCheck(bool on) { mBootCheck = on; }

 private:
  void Apply(QelSimUnit unit, uint64_t nowNs);
  void Command(uint8_t command, uint64_t nowNs);
  void Operation(uint8_t operation, uint64_t nowNs);
  void ReplyRegister(uint8_t reg);
  void ReplyFlashStatus(uint8_t operation);
  // Turns the reply words gathered so far into packets.
  void EmitReplies();
  uint32_t DataWord() const;
  uint32_t AddressWord() const;

  const QelSimDeviceConfig mConfig;
  QelSimFlashChip& mMain;
  QelSimFlashChip& mReference;
  QelSimFlashChip* mChip;
  QelSimRegisters mRegisters;
  QelSimUnitDecoder mDecoder;
  QelSimStreamEngine mStream;
  QelSimStats mStats;
  std::vector<std::pair<uint8_t, uint32_t>> mWriteLog;

  bool mPowered = false;
  bool mBricked = false;
  bool mBootCheck;
  uint64_t mBootDoneNs = 0;
  bool mMuted = false;
  std::bitset<256> mMutedRegisters;

  // Unit registers.
  std::array<uint8_t, 4> mData{};
  std::array<uint8_t, 4> mAddress{};
  std::array<uint8_t, 3> mExtra{};
  bool mInTransaction = false;
  bool mReadAnswered = false;  // a register read of this transaction was answered

  // Page program buffer.
  std::array<uint8_t, QelSimFlashChip::kPageBytes> mPage{};
  uint32_t mPageIndex = 0;

  // Flash wait requests answered once the chip is idle.
  uint32_t mPendingWaits = 0;
  std::vector<uint16_t> mReplyWords;
};
