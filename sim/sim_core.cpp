/*
 * Runs the device logic on time that the caller passes in. Receive feeds host bytes to the
 * decoder, whose units set the data and address words or trigger a command or operation; the
 * answers gather as reply words and leave as packets through the stream engine. Advance finishes
 * flash work, answers the waits that depended on it and then lets the stream move output to the
 * host. There is no locking here, so calls must be serialised by the owner.
 */
#include "sim/sim_core.h"

#include <algorithm>
#include <cstring>

#include "sim/sim_packets.h"

namespace {

// Reply pairs are never split between packets.
constexpr size_t kReplyPacketWords = QEL_SIM_PACKET_MAX_WORDS - 1;
// Limits the memory the register write log can take during a long run.
constexpr size_t kWriteLogEntries = 4096;

}  // namespace

// The stream engine is given the registers and the decoder, so both must stay declared ahead of it
// in the class to be constructed first. Flash commands reach the main chip until SelectChip says
// otherwise.
QelSimCore::QelSimCore(const QelSimDeviceConfig& config, QelSimFlashChip& main, QelSimFlashChip& reference)
    : mConfig(config),
      mMain(main),
      mReference(reference),
      mChip(&main),
      mRegisters(config),
      mStream(config, mRegisters, mDecoder),
      mBootCheck(config.bootCheck) {}

// Goes through PowerOff first, so that a restart begins from the same cleared state as a first
// start. Counters, the write log and the mute settings survive.
void QelSimCore::PowerOn(uint64_t nowNs, bool fromReference) {
  PowerOff(nowNs);
  mPowered = true;
  ++mStats.powerOns;
  mRegisters.PowerOnReset();
  mMain.PowerReset();
  mReference.PowerReset();
  // Milliseconds to nanoseconds, widened first so that the product is formed in 64 bits: a bootMs
  // of 50 gives 50000000.
  mBootDoneNs = nowNs + uint64_t{mConfig.bootMs} * 1000000u;
  const QelSimFlashChip& boot = fromReference ? mReference : mMain;
  const auto program = boot.Bytes();
  // Decided once per power-on from the chip booted from. A later change of the boot check or of
  // the flash contents has no effect until the next power-on.
  mBricked = mBootCheck &&
             !std::equal(std::begin(QEL_SIM_PROGRAM_MAGIC), std::end(QEL_SIM_PROGRAM_MAGIC), program.begin());
}

// Adds to the firmware reset what only a loss of power clears: the unit registers for data,
// address and extra bytes.
void QelSimCore::PowerOff(uint64_t nowNs) {
  FirmwareReset(nowNs);
  mPowered = false;
  mBricked = false;
  mData = {};
  mAddress = {};
  mExtra = {};
}

void QelSimCore::FirmwareReset(uint64_t nowNs) {
  mStream.Reset(nowNs);
  mDecoder.Resynchronise();
  mInTransaction = false;
  mReadAnswered = false;
  mPage.fill(0xFF);
  mPageIndex = 0;
  mMain.SetWriteEnable(false);
  mReference.SetWriteEnable(false);
  // Waits still open are forgotten without an answer.
  mPendingWaits = 0;
  mReplyWords.clear();
}

// Dropped input is counted in bytes and never reaches the decoder. Replies are emitted after the
// whole piece has been decoded, so that several requests in one write can share a packet.
void QelSimCore::Receive(const uint8_t* data, size_t size, uint64_t nowNs, bool dataPath) {
  if (!dataPath || !Listening(nowNs)) {
    mStats.hostBytesDropped += size;
    return;
  }
  mDecoder.Feed(data, size, [&](QelSimUnit unit) { Apply(unit, nowNs); });
  EmitReplies();
}

// The order matters: the chips finish first so that Busy is up to date, then the waiting status
// replies are queued, and the stream runs last so that those replies can leave in the same call.
void QelSimCore::Advance(uint64_t nowNs, QelSimByteQueue* host) {
  if (!mPowered) return;
  mMain.Advance(nowNs);
  mReference.Advance(nowNs);
  if (mPendingWaits > 0 && !mChip->Busy()) {
    // One reply for each wait request: three requests during one erase give three status replies.
    for (; mPendingWaits > 0; --mPendingWaits) ReplyFlashStatus(QEL_SIM_OP_FLASH_WAIT);
    EmitReplies();
  }
  mStream.Advance(nowNs, host);
}

QelSimStats QelSimCore::Stats() const {
  QelSimStats stats = mStats;
  stats.decodeErrors = mDecoder.Errors();
  mStream.AddStats(stats);
  return stats;
}

uint32_t QelSimCore::DataWord() const {
  // Byte 0 is the lowest: 0x78, 0x56, 0x34, 0x12 give 0x12345678. Each byte is widened to unsigned
  // before the shift, as a top byte of 0x80 or more would otherwise reach the sign bit of an int.
  return uint32_t{mData[0]} | uint32_t{mData[1]} << 8 | uint32_t{mData[2]} << 16 | uint32_t{mData[3]} << 24;
}

uint32_t QelSimCore::AddressWord() const {
  return uint32_t{mAddress[0]} | uint32_t{mAddress[1]} << 8 | uint32_t{mAddress[2]} << 16 |
         uint32_t{mAddress[3]} << 24;
}

void QelSimCore::Apply(QelSimUnit unit, uint64_t nowNs) {
  ++mStats.unitsDecoded;
  const uint8_t a = unit.address;
  if (a == QEL_SIM_UNIT_COMMAND) {
    Command(unit.value, nowNs);
  } else if (a >= QEL_SIM_UNIT_DATA0 && a < QEL_SIM_UNIT_DATA0 + 4) {
    // The offset from the first unit address picks the byte: unit 0x16 sets byte 2, bits 16-23.
    // The word takes effect only when an operation uses it.
    mData[a - QEL_SIM_UNIT_DATA0] = unit.value;
  } else if (a >= QEL_SIM_UNIT_ADDRESS0 && a < QEL_SIM_UNIT_ADDRESS0 + 4) {
    mAddress[a - QEL_SIM_UNIT_ADDRESS0] = unit.value;
  } else if (a == QEL_SIM_UNIT_OPERATION) {
    Operation(unit.value, nowNs);
  } else if (a >= QEL_SIM_UNIT_EXTRA0 && a < QEL_SIM_UNIT_EXTRA0 + 3) {
    mExtra[a - QEL_SIM_UNIT_EXTRA0] = unit.value;
  } else {
    ++mStats.ignoredUnits;
  }
}

void QelSimCore::Command(uint8_t command, uint64_t nowNs) {
  // Replies of earlier units go out before the status packet of a command.
  switch (command) {
    case QEL_SIM_CMD_IO_RESET:
      EmitReplies();
      ++mStats.flushes;
      mStream.Flush();
      break;
    case QEL_SIM_CMD_STOP_INPUT:
      EmitReplies();
      ++mStats.stops;
      mStream.Stop();
      break;
    case QEL_SIM_CMD_START_INPUT:
      EmitReplies();
      ++mStats.starts;
      mStream.Start(nowNs);
      break;
    case QEL_SIM_CMD_BEGIN:
      // A second begin counts as an error but still opens a fresh transaction, in which a register
      // read is answered again.
      if (mInTransaction) ++mStats.transactionErrors;
      mInTransaction = true;
      mReadAnswered = false;
      ++mStats.transactions;
      break;
    case QEL_SIM_CMD_END:
      if (!mInTransaction) ++mStats.transactionErrors;
      mInTransaction = false;
      break;
    default:
      ++mStats.ignoredUnits;
      break;
  }
}

void QelSimCore::Operation(uint8_t operation, uint64_t nowNs) {
  QelSimFlashChip& chip = *mChip;
  const uint32_t address = AddressWord();
  switch (operation) {
    case QEL_SIM_OP_REGISTER_READ:
      // One reply per transaction: the request repeats the operation unit.
      if (!(mInTransaction && mReadAnswered)) ReplyRegister(mAddress[0]);
      // Inside a transaction this silences repeats: begin, read, read, end gives one reply.
      // Outside one the flag stays false and each read is answered.
      mReadAnswered = mInTransaction;
      break;
    case QEL_SIM_OP_REGISTER_WRITE:
      if (mRegisters.Write(mAddress[0], DataWord())) {
        ++mStats.registerWrites;
        // Drops the oldest entry so that the newest ones are kept.
        if (mWriteLog.size() == kWriteLogEntries) mWriteLog.erase(mWriteLog.begin());
        mWriteLog.emplace_back(mAddress[0], DataWord());
      } else {
        ++mStats.readOnlyWrites;
      }
      break;
    case QEL_SIM_OP_FLASH_STATUS:
      ReplyFlashStatus(operation);
      break;
    case QEL_SIM_OP_WRITE_ENABLE:
    case QEL_SIM_OP_WRITE_DISABLE:
      chip.SetWriteEnable(operation == QEL_SIM_OP_WRITE_ENABLE);
      break;
    case QEL_SIM_OP_FLASH_WAIT:
      // Answered when the chip is idle, so it reports the finished state.
      if (chip.Busy())
        ++mPendingWaits;
      else
        ReplyFlashStatus(operation);
      break;
    case QEL_SIM_OP_ERASE_SUBSECTOR:
      // The host gets no reply to an erase, accepted or refused; only the counters tell them apart
      // here.
      if (chip.EraseSubsector(address, nowNs, uint64_t{mConfig.eraseMs} * 1000000u))
        ++mStats.flashErases;
      else
        ++mStats.flashRefused;
      break;
    case QEL_SIM_OP_READ_BYTE:
      ++mStats.flashByteReads;
      if (mMuted) {
        ++mStats.repliesMuted;
        break;
      }
      // The low address byte goes into the reply: a read at 0x1234 is answered with 0x34.
      QelSimAppendReplyPair(mReplyWords, operation, static_cast<uint8_t>(address & 0xFF), 0,
                            chip.ReadByte(address));
      break;
    case QEL_SIM_OP_PAGE_START:
      mPage.fill(0xFF);
      mPageIndex = 0;
      break;
    case QEL_SIM_OP_PAGE_LOAD:
      // The index wraps at the page size, so a byte loaded past the end overwrites the first one.
      // The mask works only while the page size is a power of two.
      mPage[mPageIndex & (QelSimFlashChip::kPageBytes - 1)] = mData[0];
      ++mPageIndex;
      break;
    case QEL_SIM_OP_PAGE_PROGRAM:
      // The buffer is not cleared afterwards. Without a new page start, the next load continues at
      // the old index over the old bytes; after one, bytes not loaded are passed as 0xFF.
      if (chip.ProgramPage(address, mPage.data(), nowNs, uint64_t{mConfig.programUs} * 1000u))
        ++mStats.flashPrograms;
      else
        ++mStats.flashRefused;
      break;
    default:
      ++mStats.ignoredUnits;
      break;
  }
}

// Requests are counted before the mute check, answered reads after it, so a muted register still
// shows that it was asked for.
void QelSimCore::ReplyRegister(uint8_t reg) {
  ++mStats.registerReadRequests[reg];
  if (mMuted || mMutedRegisters[reg]) {
    ++mStats.repliesMuted;
    return;
  }
  ++mStats.registerReads;
  // Read once, so that the four bytes sent belong to one value. For 0x12345678, place 0 carries
  // 0x78 and place 3 carries 0x12.
  const uint32_t value = mRegisters.Read(reg);
  for (uint8_t place = 0; place < 4; ++place)
    QelSimAppendReplyPair(mReplyWords, QEL_SIM_OP_REGISTER_READ, reg, place,
                          static_cast<uint8_t>(value >> (8 * place)));
}

void QelSimCore::ReplyFlashStatus(uint8_t operation) {
  if (mMuted) {
    ++mStats.repliesMuted;
    return;
  }
  QelSimAppendReplyPair(mReplyWords, operation, 0, 0, mChip->Status());
}

// Cuts the gathered words into packets of at most kReplyPacketWords; were that 30, then 70 words
// would leave as 30, 30 and 10. With no words gathered, no packet is made.
void QelSimCore::EmitReplies() {
  for (size_t at = 0; at < mReplyWords.size(); at += kReplyPacketWords) {
    const size_t count = std::min(kReplyPacketWords, mReplyWords.size() - at);
    std::vector<uint8_t> packet;
    QelSimAppendPacket(packet, QEL_SIM_PACKET_REPLY, mReplyWords.data() + at, count);
    mStream.QueueControl(std::move(packet));
    ++mStats.replyPackets;
  }
  mReplyWords.clear();
}
