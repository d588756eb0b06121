#include "common/config/config_registers.h"

#include <algorithm>

#include "common/config/config_xml.h"
#include "common/runtime/log.h"
#include "common/runtime/qel_error_codes.h"

namespace {
constexpr QelErrorCode kErrRegisterGetIndex = 0x23270207;
constexpr QelErrorCode kErrRegisterSetIndex = 0x23280207;
constexpr QelErrorCode kErrBlockSize = 0x23250207;

constexpr uint32_t kCoeffElements = 1024;
constexpr uint32_t kCoeffDataBits = 18;
constexpr uint32_t kCameraCalElements = 92;
constexpr uint32_t kCameraCalDataBits = 16;

// Writing the unset word to LAST_MIC selects 40 channels (last index 39).
constexpr uint32_t kLastMicOfUnset = 39;
// Writing the unset word to SLICE selects the full FIFO scale of 2048.
constexpr uint32_t kSliceOfUnset = 2047;

// The configuration text carries register 128 as the size of the coordinate
// tables, which its reader takes only up to QEL_XML_MAX_COUNT. A larger
// channel count, once stored, would make every later read of the
// configuration fail (every open of the device, in every client): it is
// refused at the write instead, and nothing is stored.
void RequireCountCarried(uint32_t channels) {
  if (channels > QEL_XML_MAX_COUNT) QelThrow(QEL_ERR_PARAM_OUT_OF_RANGE);
}
}  // namespace

QelConfigRegisters::QelConfigRegisters()
    : mCalCoeff(kCoeffElements, "CalCoeff", kCoeffDataBits),
      mMicCoordX(kCoeffElements, "MicCoordX", kCoeffDataBits),
      mMicCoordY(kCoeffElements, "MicCoordY", kCoeffDataBits),
      mCameraCal(kCameraCalElements, "CameraCal", kCameraCalDataBits) {
  for (uint32_t r = 0; r < QEL_NUM_REGISTERS; ++r) reg[r] = QelRegisterMapEntry(r)->defaultValue;
}

uint32_t QelConfigRegisters::RegisterGet(uint32_t index) const {
  if (index >= QEL_NUM_REGISTERS) QelThrow(kErrRegisterGetIndex);
  return reg[index];
}

template <typename Derive>
void QelConfigRegisters::StoreThenDerive(uint32_t index, uint32_t value, Derive derive) {
  const uint32_t previous = reg[index];
  reg[index] = value;
  try {
    derive();
  } catch (...) {
    reg[index] = previous;
    throw;
  }
}

void QelConfigRegisters::RegisterSet(uint32_t index, uint32_t value) {
  if (index >= QEL_NUM_REGISTERS) QelThrow(kErrRegisterSetIndex);
  switch (QelRegisterMapEntry(index)->effect) {
    case QelRegisterEffect::Store: reg[index] = value; return;
    case QelRegisterEffect::Ignore: return;
    case QelRegisterEffect::SampleRate: StoreThenDerive(index, value, [this] { UpdateSampleRate(); }); return;
    case QelRegisterEffect::CalCoeffPort: mCalCoeff.ElementSet(value); return;
    case QelRegisterEffect::MicCoordXPort: mMicCoordX.ElementSet(value); return;
    case QelRegisterEffect::MicCoordYPort: mMicCoordY.ElementSet(value); return;
    case QelRegisterEffect::CameraCalPort: mCameraCal.ElementSet(value); return;
    case QelRegisterEffect::LastMic: {
      const uint32_t lastMic = value == QEL_REG_UNSET ? kLastMicOfUnset : value;
      RequireCountCarried(lastMic + 1);
      reg[index] = lastMic;
      reg[QEL_REG_NUM_MICS] = lastMic + 1;  // 32-bit wrap-around kept
      return;
    }
    case QelRegisterEffect::ChannelCount:
      RequireCountCarried(value);
      reg[index] = value;
      return;
    case QelRegisterEffect::Slice: reg[index] = value == QEL_REG_UNSET ? kSliceOfUnset : value; return;
    case QelRegisterEffect::SampleRateFamily: {
      // The unset word keeps the family but still resets code and rate.
      if (value != QEL_REG_UNSET) reg[index] = value;
      reg[QEL_REG_SR_CODE] = 0;
      const auto rates = QelSampleRates(reg[index]);
      if (!rates.empty()) reg[QEL_REG_SAMPLE_RATE] = rates.front();
      return;
    }
    case QelRegisterEffect::BlockSize:
      StoreThenDerive(index, value, [this, index] { UpdateDravFormatCode(index); });
      return;
    case QelRegisterEffect::TdEnable:
    case QelRegisterEffect::FdEnable:
      reg[index] = value;
      UpdateDravFormatCode(index);
      return;
    case QelRegisterEffect::LogLevel:
      ErrorSetLogProperties(QEL_LOG_PROPERTY_LEVEL, static_cast<int>(value));
      LogTraceMessage("Logging level changed. New value:", value);
      return;
    case QelRegisterEffect::LogTimestamp:
      ErrorSetLogProperties(QEL_LOG_PROPERTY_STAMP_FORMAT, static_cast<int>(value));
      LogTraceMessage("Logging timestamp changed. New value:", value);
      return;
  }
}

uint32_t QelConfigRegisters::BlockSizeCode(uint32_t size) const {
  if (size == QEL_DEBUG_BLOCK_SIZE && reg[QEL_REG_CONFIG_DEBUG] != 1) QelThrow(kErrBlockSize);
  for (const QelBlockSizeCode& entry : QEL_BLOCK_SIZE_CODES) {
    if (entry.size == size) return entry.code;
  }
  QelThrow(kErrBlockSize);
}

void QelConfigRegisters::UpdateSampleRate() {
  const auto rates = QelSampleRates(reg[QEL_REG_SR_LIST]);
  if (rates.empty()) return;
  const auto it = std::find(rates.begin(), rates.end(), reg[QEL_REG_SAMPLE_RATE]);
  if (it == rates.end()) QelThrow(QEL_ERR_INVALID_SAMPLE_RATE);
  reg[QEL_REG_SR_CODE] = static_cast<uint32_t>(it - rates.begin());
}

void QelConfigRegisters::UpdateDravFormatCode(uint32_t index) {
  uint32_t& fmt = reg[QEL_REG_FMT];
  switch (index) {
    case QEL_REG_BLOCKSIZE:
      fmt = (fmt & ~QEL_FMT_BLOCK_MASK) | (BlockSizeCode(reg[QEL_REG_BLOCKSIZE]) << QEL_FMT_BLOCK_SHIFT);
      return;
    case QEL_REG_TD_EN: {
      const uint32_t tdOn = reg[QEL_REG_FD_EN] == 1 ? 1u : (reg[QEL_REG_TD_EN] & 1u);
      fmt = (fmt & ~QEL_FMT_TD_ON) | tdOn;
      return;
    }
    case QEL_REG_FD_EN:
      // FD needs the TD stream; turning FD off leaves bit 0 as it is.
      if (reg[QEL_REG_FD_EN] == 1) fmt |= QEL_FMT_TD_ON;
      return;
    default: return;
  }
}
