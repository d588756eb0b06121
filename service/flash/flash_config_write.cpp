// Block writing of the flash store: V2 block subsectors and compound blocks
// behind the format gate.
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/runtime/log.h"
#include "common/runtime/qel_error_codes.h"
#include "service/flash/flash_config.h"
#include "service/host/call_trace.h"

namespace {
// Builds block images in memory and writes them to the flash one whole subsector at a time. Simple
// blocks pass through WriteConfigBlock, which splits by format into a page path and a subsector
// path; both meet again in WriteConfigDataToFlash, the gate that lets format 2 through and throws
// for any other. Compound blocks skip the split and hand the gate a pointer table with its
// sub-blocks already laid out. Size and name checks run before the erase in
// WriteConfigDataToFlash_V2, so a rejected block leaves the flash as it was.
constexpr QelErrorCode kErrTooMuchData = 0x23202201;
constexpr QelErrorCode kErrNameTooLong = 0x23202205;
constexpr QelErrorCode kErrTooManySubblocks = 0x23210411;

constexpr uint32_t kTraceHeaderBlock = 0x40C;
constexpr uint32_t kTraceBinaryBlock = 0x40B;
constexpr uint32_t kTraceStringBlock = 0x40D;
constexpr size_t kNameMax = QEL_BLOCK_NAME_BYTES - 1;

// Type, length, next 0, flags and the name (NUL-padded) of a block header;
// the name must fit with its terminator.
void PutHeader(uint8_t* at, uint16_t type, uint32_t length, uint16_t flags, std::string_view name) {
  if (name.size() > kNameMax) QelThrow(kErrNameTooLong);
  TQelBlockHeader header{};
  header.Type = type;
  // The cast keeps the low 16 bits and does not check them: 0x10004 would be stored as 4. Both
  // callers therefore bound the length before they come here.
  header.Length = static_cast<uint16_t>(length);
  header.Flags = flags;
  std::memcpy(header.Name, name.data(), name.size());
  std::memcpy(at, &header, sizeof header);
}
}  // namespace

// Erases and rewrites the whole subsector at address, so nothing of its former content survives.
// With null data and a non-zero length, the header still records that length: this is how space is
// reserved for values that come later.
void QelFlashConfig::WriteConfigDataToFlash_V2(uint32_t address, uint16_t type, std::string_view name,
                                               uint16_t flags, const uint8_t* data, uint32_t length) {
  QelTraceScope trace(kTraceHeaderBlock);
  if (length > QEL_FLASH_V2_DATA_BYTES) QelThrow(kErrTooMuchData);
  if (name.size() > kNameMax) QelThrow(kErrNameTooLong);
  // The image starts as erased flash (0xFF), then the part before the data offset is cleared, so
  // gaps around the header read as zero.
  std::vector<uint8_t> image(QEL_FLASH_SUBSECTOR_BYTES, 0xFF);
  std::fill_n(image.begin(), QEL_FLASH_V2_DATA_OFFSET, uint8_t{0});
  PutHeader(image.data(), type, length, flags, name);
  // Written with data, the data area is zero beyond it; a block without
  // data (reserved) keeps the erased area.
  if (data != nullptr && length > 0) {
    std::fill(image.begin() + QEL_FLASH_V2_DATA_OFFSET, image.end(), uint8_t{0});
    std::memcpy(image.data() + QEL_FLASH_V2_DATA_OFFSET, data, length);
  }
  // The erase comes last but one: the image is complete and each check has passed, so a throw up
  // to here costs no stored data.
  mDevice.FlashEraseSubsector(address, QEL_FLASH_REGION_CONFIG);
  mDevice.FlashWriteSubsector(address, image.data(), QEL_FLASH_REGION_CONFIG);
}

// The format gate. The second parameter is ignored, and the header's next field stays 0 whatever
// is passed.
void QelFlashConfig::WriteConfigDataToFlash(uint32_t address, uint32_t /*next*/, uint16_t type,
                                            std::string_view name, uint16_t flags, const uint8_t* data,
                                            uint32_t length) {
  switch (Format()) {
    case 2: WriteConfigDataToFlash_V2(address, type, name, flags, data, length); return;
    case 1: QelThrow(QEL_ERR_FLASH_FORMAT_INCOMPATIBLE);
    default: QelThrow(QEL_ERR_FLASH_FORMAT_UNKNOWN);
  }
}

void QelFlashConfig::WriteConfigBlock(uint32_t address, uint16_t type, std::string_view name, uint16_t flags,
                                      const uint8_t* data, uint32_t length) {
  // Only format 1 takes the page path. An unknown format falls to the subsector path and is
  // refused by the gate, so this test needs no error case of its own.
  if (Format() == 1)
    WriteConfigPage(address, type, name, flags, data, length);
  else
    WriteConfigSubsector(address, type, name, flags, data, length);
}

void QelFlashConfig::WriteConfigPage(uint32_t address, uint16_t type, std::string_view name, uint16_t flags,
                                     const uint8_t* data, uint32_t length) {
  // An empty page write returns before the gate, so it does not throw in format 1, whereas an
  // empty subsector write still goes on and replaces the block.
  if (length == 0) return;  // no page to write
  WriteConfigDataToFlash(address, 0, type, name, flags, data, length);
}

void QelFlashConfig::WriteConfigSubsector(uint32_t address, uint16_t type, std::string_view name, uint16_t flags,
                                          const uint8_t* data, uint32_t length) {
  WriteConfigDataToFlash(address, 0, type, name, flags, data, length);
}

void QelFlashConfig::WriteHeaderConfigBlock(uint32_t address, std::string_view name, uint16_t flags,
                                            const uint8_t* data, uint32_t length) {
  QelTraceScope trace(kTraceHeaderBlock);
  WriteConfigBlock(address, QEL_BLOCK_HEADER_TABLE, name, flags, data, length);
}

void QelFlashConfig::WriteBinaryConfigBlock(uint32_t address, std::string_view name, uint16_t flags,
                                            const uint8_t* data, uint32_t length) {
  QelTraceScope trace(kTraceBinaryBlock);
  WriteConfigBlock(address, QEL_BLOCK_BINARY, name, flags, data, length);
}

void QelFlashConfig::WriteStringConfigBlock(uint32_t address, std::string_view name, uint16_t flags,
                                            std::string_view value) {
  QelTraceScope trace(kTraceStringBlock);
  // Both branches append the NUL before writing, so Length counts it: "000" is stored with Length
  // 4. Even an empty string has one byte and thus gets past the empty-page return.
  if (Format() == 1)
    WriteStringConfigPage(address, name, flags, value);
  else
    WriteStringConfigSubsector(address, name, flags, value);
}

namespace {
// The characters with their NUL.
std::vector<uint8_t> WithNul(std::string_view value) {
  std::vector<uint8_t> bytes(value.begin(), value.end());
  bytes.push_back(0);
  return bytes;
}
}  // namespace

void QelFlashConfig::WriteStringConfigPage(uint32_t address, std::string_view name, uint16_t flags,
                                           std::string_view value) {
  const std::vector<uint8_t> bytes = WithNul(value);
  WriteConfigPage(address, QEL_BLOCK_STRING, name, flags, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

void QelFlashConfig::WriteStringConfigSubsector(uint32_t address, std::string_view name, uint16_t flags,
                                                std::string_view value) {
  const std::vector<uint8_t> bytes = WithNul(value);
  WriteConfigSubsector(address, QEL_BLOCK_STRING, name, flags, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Fills one sub-block in the caller's buffer and does not touch the flash. The buffer at out must
// hold QEL_FLASH_SUBBLOCK_BYTES, all of which are overwritten; bytes beyond the data end up zero.
void QelFlashConfig::WriteCompoundConfigSubblock(uint8_t* out, uint16_t type, std::string_view name,
                                                 const uint8_t* data, uint32_t length, uint16_t flags) {
  if (length > QEL_FLASH_SUBBLOCK_DATA_BYTES) QelThrow(kErrTooMuchData);
  std::memset(out, 0, QEL_FLASH_SUBBLOCK_BYTES);
  PutHeader(out, type, length, flags, name);
  if (data != nullptr && length > 0) std::memcpy(out + QEL_FLASH_SUBBLOCK_DATA_OFFSET, data, length);
}

void QelFlashConfig::WriteCompoundStringConfigSubblock(uint8_t* out, std::string_view name, std::string_view value,
                                                       uint16_t flags) {
  // Sub-block strings carry no NUL; Length counts the characters.
  if (value.size() > QEL_FLASH_SUBBLOCK_DATA_BYTES) QelThrow(kErrTooMuchData);
  // The size was checked at full width, before this cast to 32 bits; the check in the callee alone
  // would see a value that had already wrapped.
  WriteCompoundConfigSubblock(out, QEL_BLOCK_STRING, name, reinterpret_cast<const uint8_t*>(value.data()),
                              static_cast<uint32_t>(value.size()), flags);
}

void QelFlashConfig::WriteCompoundBinaryConfigSubblock(uint8_t* out, std::string_view name, const uint8_t* data,
                                                       uint32_t length, uint16_t flags) {
  // Null data forces the length to 0, so a sub-block never claims bytes it does not hold. This
  // differs from a reserved top-level block, which keeps its length.
  WriteCompoundConfigSubblock(out, QEL_BLOCK_BINARY, name, data, data == nullptr ? 0 : length, flags);
}

// Lays out the complete subsector in memory, then sends it through the gate in one write. The
// arrays run in parallel and need n entries each, except that lengths may be null. Each name must
// be a real string, while a null value gives an empty sub-block. The same flags go into the
// sub-blocks and the enclosing block.
void QelFlashConfig::WriteCompoundConfigSubsector(uint32_t address, std::string_view name, const uint16_t types[],
                                                  const char* const names[], const void* const values[],
                                                  const uint32_t lengths[], uint32_t n, uint16_t flags) {
  if (n > QEL_FLASH_MAX_SUBBLOCKS) QelThrow(kErrTooManySubblocks);
  std::vector<uint8_t> image(QEL_FLASH_SUBSECTOR_BYTES, 0);
  for (uint32_t i = 0; i < n; ++i) {
    // The first slot is kept for the block header and the pointer table, so sub-block 0 starts one
    // slot in and sub-block 2 starts three slots in.
    const uint32_t offset = QEL_FLASH_SUBBLOCK_BYTES + QEL_FLASH_SUBBLOCK_BYTES * i;
    TQelBlockPtr entry{};
    const std::string_view subName = names[i];
    // This check must precede the copy into entry.Name; the one in PutHeader would come too late
    // to protect it. The zeroed entry supplies the terminator.
    if (subName.size() > kNameMax) QelThrow(kErrNameTooLong);
    std::memcpy(entry.Name, subName.data(), subName.size());
    // The table stores absolute flash addresses, not offsets in the image, so a finished image is
    // valid only at the address it was built for.
    entry.Address = address + offset;
    std::memcpy(image.data() + QEL_FLASH_V2_DATA_OFFSET + sizeof(TQelBlockPtr) * i, &entry, sizeof entry);
    uint8_t* out = image.data() + offset;
    switch (types[i]) {
      case QEL_BLOCK_STRING: {
        const char* text = static_cast<const char*>(values[i]);
        WriteCompoundStringConfigSubblock(out, subName, text == nullptr ? std::string_view{} : text, flags);
        break;
      }
      case QEL_BLOCK_BINARY:
        WriteCompoundBinaryConfigSubblock(out, subName, static_cast<const uint8_t*>(values[i]),
                                          lengths == nullptr ? 0 : lengths[i], flags);
        break;
      default:
        // An unsupported type stops the operation while everything is still in memory, even if
        // earlier sub-blocks were already laid out.
        LogErrorMessage("QelFlashConfig::WriteCompoundConfigSubsector: type = ", types[i]);
        QelThrow(QEL_ERR_CODING_DEFAULT);
    }
  }
  // The pointer skips the start of the image because the V2 writer builds the block header itself
  // and places this data behind it.
  WriteConfigDataToFlash(address, 0, QEL_BLOCK_COMPOUND, name, flags, image.data() + QEL_FLASH_V2_DATA_OFFSET,
                         QEL_FLASH_V2_DATA_OFFSET + QEL_FLASH_SUBBLOCK_BYTES * n);
}

void QelFlashConfig::WriteCompoundStringConfigSubsector(uint32_t address, std::string_view name,
                                                        const char* const names[], const char* const values[],
                                                        uint32_t n, uint16_t flags) {
  // The limit is tested here as well as in the callee, because the loop below fills fixed arrays
  // that a larger n would overrun.
  if (n > QEL_FLASH_MAX_SUBBLOCKS) QelThrow(kErrTooManySubblocks);
  uint16_t types[QEL_FLASH_MAX_SUBBLOCKS];
  const void* pointers[QEL_FLASH_MAX_SUBBLOCKS];
  for (uint32_t i = 0; i < n; ++i) {
    types[i] = QEL_BLOCK_STRING;
    pointers[i] = values[i];
  }
  // Null lengths are fine here: each type is a string, and strings are measured up to their NUL
  // instead.
  WriteCompoundConfigSubsector(address, name, types, names, pointers, nullptr, n, flags);
}

void QelFlashConfig::WriteCompoundBinaryConfigSubsector(uint32_t address, std::string_view name,
                                                        const char* const names[], const void* const values[],
                                                        const uint32_t lengths[], uint32_t n, uint16_t flags) {
  // As in the string variant, the limit must hold before the fixed array is filled. A null lengths
  // array is accepted and makes each sub-block empty.
  if (n > QEL_FLASH_MAX_SUBBLOCKS) QelThrow(kErrTooManySubblocks);
  uint16_t types[QEL_FLASH_MAX_SUBBLOCKS];
  std::fill_n(types, n, uint16_t{QEL_BLOCK_BINARY});
  WriteCompoundConfigSubsector(address, name, types, names, values, lengths, n, flags);
}
