// The register map of a device configuration: the numbers, log names, kinds,
// defaults and write effects of the 256 registers of a register image, and
// the code tables derived from registers (sample-rate families, block-size
// codes). One table serves the register image of both processes and the
// register names in log lines of the link protocol.
#pragma once

#include <cstdint>
#include <span>

inline constexpr uint32_t QEL_NUM_REGISTERS = 256;

// A register that holds this word has no value (a device register: not yet
// read from the device).
inline constexpr uint32_t QEL_REG_UNSET = 0x87654321;
// The unset word of the camera property registers 210 to 216.
inline constexpr uint32_t QEL_CAMERA_PROPERTY_UNSET = 0x77777777;

// Registers 0 to 127 mirror registers of the device; 128 to 255 exist only
// in the configuration.
inline constexpr uint32_t QEL_REG_HW_TYPE = 0;
inline constexpr uint32_t QEL_REG_VHDL_VER = 1;  // bits 16..23 major, 8..15 minor, 0..7 revision
inline constexpr uint32_t QEL_REG_VHDL_REV = 2;
inline constexpr uint32_t QEL_REG_LAST_MIC = 4;
inline constexpr uint32_t QEL_REG_SLICE = 16;
inline constexpr uint32_t QEL_REG_STATUS_EN = 28;
inline constexpr uint32_t QEL_REG_STOP_UF = 29;
inline constexpr uint32_t QEL_REG_FMT = 38;
inline constexpr uint32_t QEL_REG_BASE2 = 61;
inline constexpr uint32_t QEL_REG_CAL_EN = 68;
inline constexpr uint32_t QEL_REG_CAL_COEFF = 69;
inline constexpr uint32_t QEL_REG_SR_CODE = 71;
inline constexpr uint32_t QEL_REG_SR_LIST = 72;
inline constexpr uint32_t QEL_REG_DEBUG = 79;
inline constexpr uint32_t QEL_REG_INIT_SKIP = 80;
inline constexpr uint32_t QEL_REG_TAKE = 83;
inline constexpr uint32_t QEL_REG_SKIP = 84;
inline constexpr uint32_t QEL_REG_HW_INFO_FIRST = 96;  // 96..111: hardware information, never stored
inline constexpr uint32_t QEL_REG_HREG = 100;
inline constexpr uint32_t QEL_REG_HW_INFO_LAST = 111;
inline constexpr uint32_t QEL_REG_NUM_MICS = 128;
inline constexpr uint32_t QEL_REG_FFT_WINDOW = 130;
inline constexpr uint32_t QEL_REG_MICS_X = 133;
inline constexpr uint32_t QEL_REG_MICS_Y = 134;
inline constexpr uint32_t QEL_REG_FRAME_ORDER = 136;
inline constexpr uint32_t QEL_REG_FLASH_SELECT = 138;
inline constexpr uint32_t QEL_REG_SAMPLE_RATE = 144;
inline constexpr uint32_t QEL_REG_BLOCKSIZE = 145;
inline constexpr uint32_t QEL_REG_TD_EN = 148;
inline constexpr uint32_t QEL_REG_FD_EN = 149;
inline constexpr uint32_t QEL_REG_FFT_OVERLAP = 150;
inline constexpr uint32_t QEL_REG_FD_BUFFER_FRAMES = 154;
inline constexpr uint32_t QEL_REG_TD_BUFFER_FRAMES = 155;
inline constexpr uint32_t QEL_REG_CAMERA_EN = 160;
inline constexpr uint32_t QEL_REG_CAMERA_ID = 161;
inline constexpr uint32_t QEL_REG_IMAGING_OPTION = 163;
inline constexpr uint32_t QEL_REG_RES_CODE = 164;
inline constexpr uint32_t QEL_REG_CAMERA_CAL_COEFF = 165;
inline constexpr uint32_t QEL_REG_CAMERA_CAL_EN = 166;
inline constexpr uint32_t QEL_REG_IMAGE_FORMAT = 168;
inline constexpr uint32_t QEL_REG_JPG_COMPRESSION = 169;
inline constexpr uint32_t QEL_REG_PNG_COMPRESSION = 170;
inline constexpr uint32_t QEL_REG_COLOR_MODE = 171;
inline constexpr uint32_t QEL_REG_MAX_IMAGE = 172;
inline constexpr uint32_t QEL_REG_NFRAMES = 174;
inline constexpr uint32_t QEL_REG_FLASH_ADDR_FIRST = 176;  // 176..185: flash addresses of the configuration blocks
inline constexpr uint32_t QEL_REG_FLASH_ADDR_LAST = 185;
inline constexpr uint32_t QEL_REG_FLASH_FLAGS_FIRST = 192;  // 192..201: their flags, bit 0 = loaded
inline constexpr uint32_t QEL_REG_FLASH_FLAGS_LAST = 201;
inline constexpr uint32_t QEL_REG_PIX_X = 208;
inline constexpr uint32_t QEL_REG_PIX_Y = 209;
inline constexpr uint32_t QEL_REG_BRIGHTNESS = 210;  // 210..216: camera properties, value x 100
inline constexpr uint32_t QEL_REG_CONTRAST = 211;
inline constexpr uint32_t QEL_REG_SATURATION = 212;
inline constexpr uint32_t QEL_REG_HUE = 213;
inline constexpr uint32_t QEL_REG_GAMMA = 214;
inline constexpr uint32_t QEL_REG_SHARPNESS = 215;
inline constexpr uint32_t QEL_REG_GAIN = 216;
inline constexpr uint32_t QEL_REG_LOG_LEVEL = 225;
inline constexpr uint32_t QEL_REG_TIMESTAMP = 226;
inline constexpr uint32_t QEL_REG_TEST_FREQ = 232;
inline constexpr uint32_t QEL_REG_TEST_AMPL = 233;
inline constexpr uint32_t QEL_REG_CONFIG_DEBUG = 238;  // 1 allows block size 32
inline constexpr uint32_t QEL_REG_NOOP = 255;

// Format word (register 38): bit 0 TD data on, bits 4 to 6 the block-size
// code; bits 7 and 8 are set by default and never changed by the image.
inline constexpr uint32_t QEL_FMT_DEFAULT = 0x1B1;
inline constexpr uint32_t QEL_FMT_TD_ON = 0x1;
inline constexpr uint32_t QEL_FMT_BLOCK_SHIFT = 4;
inline constexpr uint32_t QEL_FMT_BLOCK_MASK = 0x70;

// Device registers are also written to the device by the service.
enum class QelRegisterKind : uint8_t { Device, Config };

// What a write through QelConfigRegisters::RegisterSet does besides (or
// instead of) storing the value.
enum class QelRegisterEffect : uint8_t {
  Store,            // the value is stored
  Ignore,           // nothing is stored (hardware information 96..111)
  SampleRate,       // store, then the sample-rate code is derived
  CalCoeffPort,     // port word of the CalCoeff table; the register is not written
  MicCoordXPort,    // port word of the MicCoordX table
  MicCoordYPort,    // port word of the MicCoordY table
  CameraCalPort,    // port word of the CameraCal table
  LastMic,          // also sets the channel count; a count beyond QEL_XML_MAX_COUNT is refused
  ChannelCount,     // store; a count beyond QEL_XML_MAX_COUNT is refused
  Slice,            // the unset word becomes 2047
  SampleRateFamily, // resets the sample-rate code and selects the family's first rate
  BlockSize,        // store, then the format word's block-size code
  TdEnable,         // store, then the format word's bit 0
  FdEnable,         // store, then bit 0 is set when FD is on
  LogLevel,         // sets the process's logging level; not stored
  LogTimestamp,     // sets the process's log time-stamp format; not stored
};

struct QelRegisterInfo {
  const char* name;  // log name, nullptr for a register without one
  QelRegisterKind kind;
  uint32_t defaultValue;
  QelRegisterEffect effect;
};

// The map entry of a register; numbers above 255 have none (nullptr).
const QelRegisterInfo* QelRegisterMapEntry(uint32_t reg);

// The log name of a register: "BLOCKSIZE" for 145, "REG_UNKNOWN" for a
// register without a name and for any number above 255. Never nullptr; the
// text is static.
const char* QelRegisterName(uint32_t reg);

// The last microphone index (register 4) of an array whose device reports
// LAST_MIC 0, by its hardware type (register 0): 2 gives 31, 3, 4, 5, 7 and 8
// give 39, 6 gives 63. False for any other type. The service sets its
// configuration from this when it loads a device, and the client library
// does the same with its copy, so both count the same microphones.
bool QelDefaultLastMic(uint32_t hwType, uint32_t* lastMic);

// The rates of a sample-rate family (register 72), code 0 first; empty for a
// number that names no family (then no rate is checked).
std::span<const uint32_t> QelSampleRates(uint32_t family);

// A block size and its code in the format word. Size 32 (code 0) is allowed
// only while register 238 is exactly 1.
struct QelBlockSizeCode {
  uint32_t size;
  uint32_t code;
};
inline constexpr QelBlockSizeCode QEL_BLOCK_SIZE_CODES[] = {
    {32, 0}, {64, 1}, {128, 2}, {256, 3}, {512, 4}, {1024, 5}, {2048, 6},
};
inline constexpr uint32_t QEL_DEBUG_BLOCK_SIZE = 32;
