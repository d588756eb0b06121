// Device initialisation blocks, array initialisation and the restoration of
// the factory calibration.
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "common/config/register_map.h"
#include "common/runtime/qel_error_codes.h"
#include "service/flash/flash_config.h"
#include "service/host/call_trace.h"

namespace {
// Writes the blocks that a device needs before use and restores the calibration in use from the
// factory copy. InstallHeaderBlock fills the caller's table with the fixed layout; the other block
// initialisers read their addresses from that table, so it must be filled first.
// InitializeArray_V2 and RestoreFactoryCalibration instead take addresses from registers set by
// the last load.
constexpr QelErrorCode kErrNoCalibrationBlock = 0x23270200;
constexpr uint32_t kTraceInitialize = 0x400;

// Address registers set by the last load.
constexpr uint32_t kRegCalAddress = 179;
constexpr uint32_t kRegCal0Address = 180;
constexpr uint32_t kRegArrayInfoAddress = 182;

struct LayoutEntry {
  const char* name;
  uint32_t address;
};
// The V2 layout: entries 0 to 6 of the header table (entry 7 unused).
constexpr LayoutEntry kLayout[] = {{"HEADER", 0xFFFFF000},   {"CAL0", 0xFFFFE000},       {"CAL", 0xFFFFD000},
                                   {"MICS", 0xFFFFC000},     {"QEL INFO", 0xFFFFB000},   {"ARRAY INFO", 0xFFFFA000},
                                   {"CAMERA INFO", 0xFFFF9000}};

// Shared by the default and the real array info, so both value lists must keep this order: serial,
// model, description, variant.
const char* const kArrayInfoNames[] = {"ARRAY SN", "ARRAY MODEL", "ARRAY DESC", "ARRAY VARIANT"};
}  // namespace

// Changes the caller's table in place, then writes it out. Entries past the seven of the layout
// are written as the caller left them: with 8 entries, the last one must already hold what should
// be stored.
void QelFlashConfig::InstallHeaderBlock(TQelBlockPtr table[], uint32_t entries) {
  const uint32_t n = std::min<uint32_t>(entries, std::size(kLayout));
  for (uint32_t i = 0; i < n; ++i) {
    std::memset(table[i].Name, 0, QEL_BLOCK_NAME_BYTES);
    std::strcpy(table[i].Name, kLayout[i].name);
    table[i].Address = kLayout[i].address;
  }
  // The table contains its own address in the header entry, so that entry must be among those
  // filled above.
  WriteHeaderConfigBlock(table[QEL_FLASH_TABLE_HEADER].Address, "HEADER", QEL_BLOCK_FLAGS_V2_DATA,
                         reinterpret_cast<const uint8_t*>(table), entries * sizeof(TQelBlockPtr));
}

void QelFlashConfig::InitializeMicrophoneBlocks(const TQelBlockPtr table[]) {
  mDevice.RegisterRead(QEL_REG_LAST_MIC);
  // A device that reports LAST_MIC 0 takes its count from the hardware type.
  mDevice.UpdateMicrophoneCount();
  // Four bytes per microphone, so 100 microphones give 400. NUM_MICS is fetched after the count
  // update so that the length follows the updated count.
  const uint32_t length = 4 * mConfig.Registers().RegisterGet(QEL_REG_NUM_MICS);
  for (uint32_t entry : {QEL_FLASH_TABLE_CAL0, QEL_FLASH_TABLE_CAL, QEL_FLASH_TABLE_MICS})
    WriteBinaryConfigBlock(table[entry].Address, kLayout[entry].name, QEL_BLOCK_FLAGS_V2_RESERVED, nullptr, length);
}

// The parameters come as model, serial, while the stored order is serial, model; the texts are
// rearranged to match the names. The string copies add the terminator that a string_view need not
// have and live until the write returns.
void QelFlashConfig::InstallQelInfoBlock(const TQelBlockPtr table[], std::string_view model, std::string_view serial,
                                         std::string_view description) {
  static const char* const kNames[] = {"QEL SN", "QEL MODEL", "QEL DESC"};
  const std::string texts[] = {std::string(serial), std::string(model), std::string(description)};
  const char* const values[] = {texts[0].c_str(), texts[1].c_str(), texts[2].c_str()};
  WriteCompoundStringConfigSubsector(table[QEL_FLASH_TABLE_QEL_INFO].Address, "QEL INFO", kNames, values, 3,
                                     QEL_BLOCK_FLAGS_V2_DATA);
}

void QelFlashConfig::InitializeArrayInfoBlock(const TQelBlockPtr table[]) {
  // "NULL" is literal text of four characters, not a null pointer. The empty variant still gets
  // its own sub-block, with Length 0.
  static const char* const kValues[] = {"000", "NULL", "NULL", ""};
  WriteCompoundStringConfigSubsector(table[QEL_FLASH_TABLE_ARRAY_INFO].Address, "ARRAY INFO", kArrayInfoNames,
                                     kValues, 4, QEL_BLOCK_FLAGS_V2_DATA);
}

void QelFlashConfig::InitializeCameraInfoBlock(const TQelBlockPtr table[]) {
  static const char* const kNames[] = {"CAMERA MODEL",    "CAMERA MFG", "CAMERA SN",
                                       "CAMERA USB_NAME", "CAMERA CAL", "CAMERA RANGES"};
  static const uint16_t kTypes[] = {QEL_BLOCK_STRING, QEL_BLOCK_STRING, QEL_BLOCK_STRING,
                                    QEL_BLOCK_STRING, QEL_BLOCK_BINARY, QEL_BLOCK_BINARY};
  // Null values and zero lengths give six named sub-blocks without data. Although flagged
  // reserved, the block does get its pointer table written, because the compound writer passes a
  // real image.
  const void* const values[std::size(kNames)] = {};
  const uint32_t lengths[std::size(kNames)] = {};
  WriteCompoundConfigSubsector(table[QEL_FLASH_TABLE_CAMERA_INFO].Address, "CAMERA INFO", kTypes, kNames, values,
                               lengths, std::size(kNames), QEL_BLOCK_FLAGS_V2_RESERVED);
}

void QelFlashConfig::InitializeArray_V2(std::string_view model, std::string_view serial,
                                        std::string_view description, std::string_view variant) {
  QelTraceScope trace(kTraceInitialize);
  const std::string texts[] = {std::string(serial), std::string(model), std::string(description),
                               std::string(variant)};
  const char* const values[] = {texts[0].c_str(), texts[1].c_str(), texts[2].c_str(), texts[3].c_str()};
  // A device without "ARRAY INFO" has 0 there, which the device's address
  // guard refuses.
  WriteCompoundStringConfigSubsector(mConfig.Registers().RegisterGet(kRegArrayInfoAddress), "ARRAY INFO",
                                     kArrayInfoNames, values, 4, QEL_BLOCK_FLAGS_V2_DATA);
}

void QelFlashConfig::RestoreFactoryCalibration() {
  // The format is checked here because this method writes to the device directly and so bypasses
  // the gate in WriteConfigDataToFlash.
  switch (Format()) {
    case 2: break;
    case 1: QelThrow(QEL_ERR_FLASH_FORMAT_INCOMPATIBLE);
    default: QelThrow(QEL_ERR_FLASH_FORMAT_UNKNOWN);
  }
  const uint32_t cal0 = mConfig.Registers().RegisterGet(kRegCal0Address);
  const uint32_t cal = mConfig.Registers().RegisterGet(kRegCalAddress);
  if (cal0 == 0 || cal == 0) QelThrow(kErrNoCalibrationBlock);
  std::vector<uint8_t> factory(QEL_FLASH_SUBSECTOR_BYTES);
  std::vector<uint8_t> inUse(QEL_FLASH_SUBSECTOR_BYTES);
  // Both subsectors are read in full before anything is erased, since the new image combines the
  // two.
  mDevice.FlashReadSubsector(cal0, factory.data(), QEL_FLASH_REGION_CONFIG);
  mDevice.FlashReadSubsector(cal, inUse.data(), QEL_FLASH_REGION_CONFIG);
  // A reserved "CAL0" holds erased words, which would load as coefficients
  // near 4.0 under CAL's valid header: refuse it.
  if ((QelBlockHeaderAt(factory.data()).Flags & QEL_BLOCK_FLAG_VALID) == 0) QelThrow(kErrNoCalibrationBlock);
  // The header in use replaces the factory one, so the block keeps its own name, type, flags and
  // length, and everything behind the header comes from "CAL0".
  std::memcpy(factory.data(), inUse.data(), sizeof(TQelBlockHeader));
  // Only the block in use is erased and rewritten; the factory copy is just read, so the restore
  // can be repeated.
  mDevice.FlashEraseSubsector(cal, QEL_FLASH_REGION_CONFIG);
  mDevice.FlashWriteSubsector(cal, factory.data(), QEL_FLASH_REGION_CONFIG);
}
