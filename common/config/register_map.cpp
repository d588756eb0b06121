/*
 * Holds the one constant table that describes all 256 registers, and the lookups on it. The table
 * is built at compile time from general rules by register number, over which the listed exceptions
 * are then laid. The effects are only named here; no lookup carries one out or changes a register.
 * The sample-rate families and default microphone counts are separate fixed tables beside it.
 */
#include "common/config/register_map.h"

#include <array>

namespace {

using Kind = QelRegisterKind;
using Effect = QelRegisterEffect;

// One exception row. Defaults are plain values from which nothing is derived, so related rows must
// agree by hand. The format default 0x1B1 has bit 0 set, matching TD_EN 1, and (0x1B1 & 0x70) >> 4
// = 3, the code of BLOCKSIZE 256. SAMPLE_RATE 50000 is likewise code 0 of family 0, as SR_CODE and
// SR_LIST say.
struct Listed {
  uint32_t reg;
  const char* name;
  uint32_t defaultValue;
  Effect effect;
};

// Short names keep the rows of the table narrow.
constexpr uint32_t U = QEL_REG_UNSET;
constexpr uint32_t CU = QEL_CAMERA_PROPERTY_UNSET;

// Every register with a name, a default other than the unset word or an
// effect other than Store. Registers 96 to 111 are added below as Ignore.
constexpr Listed kListed[] = {
    {QEL_REG_HW_TYPE, "HW_TYPE", U, Effect::Store},
    {QEL_REG_VHDL_VER, "VHDL_VER", U, Effect::Store},
    {QEL_REG_VHDL_REV, "VHDL_REV", U, Effect::Store},
    {QEL_REG_LAST_MIC, "LAST_MIC", 0, Effect::LastMic},
    {QEL_REG_SLICE, "SLICE", U, Effect::Slice},
    {QEL_REG_STATUS_EN, "STATUS_EN", 1, Effect::Store},
    {QEL_REG_STOP_UF, "STOP_UF", 1, Effect::Store},
    {QEL_REG_FMT, "FMT", QEL_FMT_DEFAULT, Effect::Store},
    {QEL_REG_BASE2, "BASE2", U, Effect::Store},
    {QEL_REG_CAL_EN, "CAL_EN", 0, Effect::Store},
    {QEL_REG_CAL_COEFF, "CAL_COEFF", U, Effect::CalCoeffPort},
    {QEL_REG_SR_CODE, "SR_CODE", 0, Effect::Store},
    {QEL_REG_SR_LIST, "SR_LIST", 0, Effect::SampleRateFamily},
    {QEL_REG_DEBUG, "DEBUG", 0, Effect::Store},
    {QEL_REG_INIT_SKIP, "INIT_SKIP", 0, Effect::Store},
    {QEL_REG_TAKE, "TAKE", 1, Effect::Store},
    {QEL_REG_SKIP, "SKIP", 0, Effect::Store},
    {QEL_REG_HREG, "HREG", U, Effect::Ignore},
    {QEL_REG_NUM_MICS, "NUM_MICS", 40, Effect::ChannelCount},
    {QEL_REG_FFT_WINDOW, "FFT_WINDOW", 0, Effect::Store},
    {QEL_REG_MICS_X, "MICS_X", U, Effect::MicCoordXPort},
    {QEL_REG_MICS_Y, "MICS_Y", U, Effect::MicCoordYPort},
    {QEL_REG_FRAME_ORDER, "FRAME_ORDER", 0, Effect::Store},
    {QEL_REG_FLASH_SELECT, "FLASH_SELECT", 0, Effect::Store},
    {QEL_REG_SAMPLE_RATE, "SAMPLE_RATE", 50000, Effect::SampleRate},
    {QEL_REG_BLOCKSIZE, "BLOCKSIZE", 256, Effect::BlockSize},
    {QEL_REG_TD_EN, "TD_EN", 1, Effect::TdEnable},
    {QEL_REG_FD_EN, "FD_EN", 0, Effect::FdEnable},
    {QEL_REG_FFT_OVERLAP, "FFT_OVERLAP", 0, Effect::Store},
    {QEL_REG_FD_BUFFER_FRAMES, nullptr, 0, Effect::Store},
    {QEL_REG_TD_BUFFER_FRAMES, nullptr, 0, Effect::Store},
    {QEL_REG_CAMERA_EN, "CAMERA_EN", 0, Effect::Store},
    {QEL_REG_CAMERA_ID, "CAMERA_ID", 0xFFFF, Effect::Store},
    {QEL_REG_RES_CODE, "RES_CODE", 100, Effect::Store},
    {QEL_REG_CAMERA_CAL_COEFF, "CAMERA_CAL_COEFF", U, Effect::CameraCalPort},
    {QEL_REG_CAMERA_CAL_EN, "CAMERA_CAL_EN", 1, Effect::Store},
    {QEL_REG_IMAGE_FORMAT, "IMAGE_FORMAT", 1, Effect::Store},
    {QEL_REG_JPG_COMPRESSION, "JPG_COMPRESSION", 95, Effect::Store},
    {QEL_REG_PNG_COMPRESSION, "PNG_COMPRESSION", 3, Effect::Store},
    {QEL_REG_COLOR_MODE, "COLOR_MODE", 1, Effect::Store},
    {QEL_REG_MAX_IMAGE, "MAX_IMAGE", 0, Effect::Store},
    {QEL_REG_NFRAMES, "NFRAMES", 0, Effect::Store},
    {QEL_REG_PIX_X, "PIX_X", 1024, Effect::Store},
    {QEL_REG_PIX_Y, "PIX_Y", 768, Effect::Store},
    {QEL_REG_BRIGHTNESS, "BRIGHTNESS", CU, Effect::Store},
    {QEL_REG_CONTRAST, "CONTRAST", CU, Effect::Store},
    {QEL_REG_SATURATION, "SATURATION", CU, Effect::Store},
    {QEL_REG_HUE, "HUE", CU, Effect::Store},
    {QEL_REG_GAMMA, "GAMMA", CU, Effect::Store},
    {QEL_REG_SHARPNESS, "SHARPNESS", CU, Effect::Store},
    {QEL_REG_GAIN, nullptr, CU, Effect::Store},
    {QEL_REG_LOG_LEVEL, "LOG_LEVEL", 200, Effect::LogLevel},
    {QEL_REG_TIMESTAMP, "TIMESTAMP", 3, Effect::LogTimestamp},
    {QEL_REG_TEST_FREQ, "TEST_FREQ", U, Effect::Store},
    {QEL_REG_TEST_AMPL, "TEST_AMPL", U, Effect::Store},
    {QEL_REG_CONFIG_DEBUG, "DEBUG", 0, Effect::Store},
    {QEL_REG_NOOP, "NOOP", U, Effect::Store},
};

// Works in layers, and the later one wins: number rules first, then the zeroed flash blocks, then
// kListed. Register 163 has no row, so it stays nameless with the unset word and Store.
constexpr std::array<QelRegisterInfo, QEL_NUM_REGISTERS> BuildMap() {
  std::array<QelRegisterInfo, QEL_NUM_REGISTERS> map{};
  for (uint32_t r = 0; r < QEL_NUM_REGISTERS; ++r) {
    // The kind follows from the number alone; a row in kListed cannot change it.
    const Kind kind = r < 128 ? Kind::Device : Kind::Config;
    const Effect effect = (r >= QEL_REG_HW_INFO_FIRST && r <= QEL_REG_HW_INFO_LAST) ? Effect::Ignore : Effect::Store;
    map[r] = {nullptr, kind, U, effect};
  }
  // The blocks of flash addresses and flags hold 0 until the flash is read.
  for (uint32_t r = QEL_REG_FLASH_ADDR_FIRST; r <= QEL_REG_FLASH_ADDR_LAST; ++r) map[r].defaultValue = 0;
  for (uint32_t r = QEL_REG_FLASH_FLAGS_FIRST; r <= QEL_REG_FLASH_FLAGS_LAST; ++r) map[r].defaultValue = 0;
  for (const Listed& l : kListed) {
    // A row replaces name, default and effect together, so a row for a register in 96 to 111 must
    // repeat Ignore, as HREG does, or the register would become writable.
    map[l.reg].name = l.name;
    map[l.reg].defaultValue = l.defaultValue;
    map[l.reg].effect = l.effect;
  }
  return map;
}

// Being constexpr, the table is ready before any code runs, and a row with a register number
// beyond the table fails to compile.
constexpr std::array<QelRegisterInfo, QEL_NUM_REGISTERS> kMap = BuildMap();

// The position in a family is the rate's code, so reordering changes codes. The same rate can have
// different codes: 51200 is code 0 in family 1 but code 3 in family 2.
constexpr uint32_t kRatesFamily0[] = {50000, 40000, 25000, 20000, 12500, 10000};
constexpr uint32_t kRatesFamily1[] = {51200, 32000, 25600};
constexpr uint32_t kRatesFamily2[] = {128000, 102400, 64000, 51200};

}  // namespace

// The pointer leads into the static table and stays valid for the whole run.
const QelRegisterInfo* QelRegisterMapEntry(uint32_t reg) { return reg < QEL_NUM_REGISTERS ? &kMap[reg] : nullptr; }

// Names need not be unique: registers 79 and 238 both give "DEBUG", so a name cannot be turned
// back into a number.
const char* QelRegisterName(uint32_t reg) {
  const QelRegisterInfo* entry = QelRegisterMapEntry(reg);
  return entry && entry->name ? entry->name : "REG_UNKNOWN";
}

// The spans view static arrays, so a caller may keep them. Callers must test for an empty span
// before taking the first rate.
std::span<const uint32_t> QelSampleRates(uint32_t family) {
  switch (family) {
    case 0: return kRatesFamily0;
    case 1: return kRatesFamily1;
    case 2: return kRatesFamily2;
    default: return {};
  }
}

// The result is an index, one less than the count: 39 stands for 40 microphones. When the type is
// not listed, *lastMic is left untouched, so the return value must be checked before using it.
bool QelDefaultLastMic(uint32_t hwType, uint32_t* lastMic) {
  switch (hwType) {
    case 2: *lastMic = 31; return true;
    case 3: case 4: case 5: case 7: case 8: *lastMic = 39; return true;
    case 6: *lastMic = 63; return true;
    default: return false;
  }
}
