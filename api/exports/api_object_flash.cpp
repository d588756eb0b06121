// The API object's flash access: subsector transfers, block reads and
// rewrites, the OEM and general-purpose areas, the configuration erase and
// the factory initialisation. The library never touches the flash itself:
// every access is one whole-subsector request to the service, which checks
// the area an address lies in.
#include <algorithm>
#include <array>
#include <cstring>

#include "api/exports/api_interface.h"
#include "api/exports/flash_access.h"
#include "api/include/QelApi.h"
#include "service/flash/flash_block_header.h"

namespace {

using Subsector = std::array<uint8_t, QEL_FLASH_SUBSECTOR_BYTES>;
// Clears the offset within the subsector: 0xFFFE1234 becomes 0xFFFE1000. This works because the
// subsector size is a power of two.
constexpr uint32_t kSubsectorMask = ~(QEL_FLASH_SUBSECTOR_BYTES - 1);
// As a mask it keeps the offset of the page within its subsector: 0xFFFE1234 gives 0x200.
constexpr uint32_t kPageInSubsector = QEL_FLASH_SUBSECTOR_BYTES - QEL_FLASH_PAGE_BYTES;  // 0xF00
constexpr uint32_t kFlashFormatV1 = 1;
constexpr uint32_t kFlashFormatV2 = 2;
constexpr uint32_t kOemAreaGp = 0xFFFE0000;
constexpr uint32_t kOemArea1 = 0xFFFE1000;
constexpr uint32_t kOemArea2 = 0xFFFE2000;
// Strings of QEL_INIT and ARRAY_INIT travel in 256-byte fields with a NUL.
constexpr size_t kInitStringMax = 255;

// One area of the table below; GetOemFlashAddr hands out the address when selector and code both
// match the same row.
struct OemArea {
  uint32_t selector;
  uint32_t code;
  uint32_t address;
};
constexpr OemArea kOemAreas[] = {
    {QEL_OEM_SELECTOR_AREA0, QEL_OEM_CODE_AREA0, kOemAreaGp},
    {QEL_OEM_SELECTOR_AREA1, QEL_OEM_CODE_AREA1, kOemArea1},
    {QEL_OEM_SELECTOR_AREA2, QEL_OEM_CODE_AREA2, kOemArea2},
};

// The region travels with the request, so it has to agree with the address; deriving it from the
// address keeps reads and writes of an area alike.
uint32_t OemRegion(uint32_t address) { return address == kOemAreaGp ? QEL_FLASH_REGION_GP : QEL_FLASH_REGION_OEM; }

// Both configuration writers pass through here before they look up a block, so a format 1 flash is
// not rewritten in the format 2 layout.
void RequireV2(QelApiInterface& api, uint16_t device) {
  if (api.GetFlashFormat(device) != kFlashFormatV2) QelThrow(QEL_ERR_FLASH_FORMAT_INCOMPATIBLE);
}

void RequireInitString(const char* s) {
  // The length excludes the NUL: 255 characters and the NUL fill the field exactly.
  if (std::strlen(s) > kInitStringMax) QelThrow(QEL_ERR_INIT_STRING_LONG);
}

// Sends an initialisation request, then closes the device, also when the
// request failed; the request's failure is the one reported.
template <typename Send>
void SendThenClose(QelApiInterface& api, Send&& send) {
  try {
    send();
  } catch (QelErrorCode) {
    // A failure of the close is swallowed, and the throw after this block then passes on the
    // request's own exception.
    try {
      api.CloseDevices();
    } catch (QelErrorCode) {
    }
    throw;
  }
  // After a successful request a failure of the close does reach the caller.
  api.CloseDevices();
}

}  // namespace

// Reads the register that holds a block's address. Readers demand a valid reply; the writers pass
// false and go by the address alone. The register read also refreshes the library's copy when the
// reply is valid.
uint32_t QelLocateFlashBlock(QelApiInterface& api, uint32_t reg, bool requireValid) {
  uint32_t address = 0;
  uint32_t valid = 0;
  api._RegisterRead(reg, &address, &valid);
  if (requireValid && valid == 0) QelThrow(QEL_ERR_FLASH_READ_TIMEOUT);
  if (address == QEL_FLASH_NO_BLOCK) QelThrow(QEL_ERR_FLASH_UNKNOWN_BLOCK);
  return address;
}

// Returns the offsets within the subsector image of the sub-blocks with this name, in table order.
// An empty result means the name is absent, and the callers turn that into an error.
std::vector<uint32_t> QelFindSubblocks(const uint8_t* subsector, const std::string& name) {
  const TQelBlockHeader header = QelBlockHeaderAt(subsector);
  // The pointer table fills the first 256 data bytes; each entry stands for
  // one 512-byte sub-block after it, so a Length below 768 holds none.
  const uint32_t entries = header.Length < QEL_FLASH_V2_DATA_OFFSET + QEL_FLASH_SUBBLOCK_BYTES
                               ? 0
                               : (header.Length - QEL_FLASH_V2_DATA_OFFSET) / QEL_FLASH_SUBBLOCK_BYTES;
  // An incomplete last sub-block is not counted: a Length of 1300 gives (1300 - 256) / 512 = 2
  // entries. The limit keeps the loop inside the pointer table.
  if (entries > QEL_FLASH_V2_ENTRIES) QelThrow(QEL_ERR_FLASH_BAD_SUBBLOCK);
  std::vector<uint32_t> offsets;
  for (uint32_t i = 0; i < entries; ++i) {
    const TQelBlockPtr entry = QelBlockPtrAt(subsector + QEL_FLASH_V2_DATA_OFFSET + i * sizeof(TQelBlockPtr));
    // The search goes on after a match, since a name may occur more than once and a write has to
    // reach each of them.
    if (QelBlockName(entry.Name) != name) continue;
    // The low bits of the entry's address are its place in the image: 0xFFFE1200 gives 0x200.
    const uint32_t offset = entry.Address & (QEL_FLASH_SUBSECTOR_BYTES - 1);
    // The sub-block must start past the block header and end inside the image; the last offset
    // allowed is 4096 - 512 = 3584. Callers index the image with these offsets without a further
    // check.
    if (offset < QEL_FLASH_V2_DATA_OFFSET || offset + QEL_FLASH_SUBBLOCK_BYTES > QEL_FLASH_SUBSECTOR_BYTES) {
      QelThrow(QEL_ERR_FLASH_BAD_SUBBLOCK);
    }
    offsets.push_back(offset);
  }
  return offsets;
}

// Any address inside the subsector will do, as it is rounded down. The buffer must hold a whole
// subsector.
void QelApiInterface::FlashReadSubsector(uint16_t device, uint32_t address, uint8_t* buf, uint32_t region) {
  SetActiveDevice(device);
  mLink.FlashReadSubsector(address & kSubsectorMask, buf, region);
}

// Replaces the whole subsector, so callers that change a part read it first and send back the full
// image.
void QelApiInterface::FlashWriteSubsector(uint16_t device, uint32_t address, const uint8_t* data, uint32_t region) {
  SetActiveDevice(device);
  mLink.FlashWriteSubsector(address & kSubsectorMask, data, region);
}

void QelApiInterface::FlashEraseSubsector(uint16_t device, uint32_t address, uint32_t region) {
  SetActiveDevice(device);
  mLink.FlashEraseSubsector(address & kSubsectorMask, region);
}

void QelApiInterface::ReadFlashPage(uint16_t device, uint32_t address, uint8_t* buf, uint32_t region) {
  if (buf == nullptr) QelThrow(QEL_ERR_INVALID_NULL_POINTER);
  Subsector subsector{};
  FlashReadSubsector(device, address, subsector.data(), region);
  // The transfer rounds the address down to the subsector; the page bits dropped there pick the
  // page here.
  std::memcpy(buf, subsector.data() + (address & kPageInSubsector), QEL_FLASH_PAGE_BYTES);
}

// The answer comes from the configuration copy, not from the flash, so it is as current as the
// last configuration loaded.
uint32_t QelApiInterface::GetFlashFormat(uint16_t device) {
  SetActiveDevice(device);
  return mConfig.Device().Array().Controller().FlashFormat;
}

void QelApiInterface::ReadFlashConfigData(uint16_t device, uint32_t reg, uint8_t* buf, uint32_t size,
                                          uint32_t* read) {
  SetActiveDevice(device);
  *read = 0;
  // Bytes past the end of a short block read as zero, and a later failure leaves the buffer
  // zeroed.
  if (size > 0) std::memset(buf, 0, size);
  const uint32_t address = QelLocateFlashBlock(*this, reg, true);
  Subsector image{};
  uint32_t offset = 0;
  uint32_t maximum = 0;
  switch (GetFlashFormat(device)) {
    case kFlashFormatV1:
      // A format 1 block is one page and may begin at any page of a subsector, so the page bits of
      // its address matter. It lands at the start of the image, where the header is read in either
      // format.
      ReadFlashPage(device, address, image.data(), QEL_FLASH_REGION_CONFIG);
      offset = QEL_FLASH_V1_DATA_OFFSET;
      maximum = QEL_FLASH_V1_DATA_BYTES;
      break;
    case kFlashFormatV2:
      FlashReadSubsector(device, address, image.data(), QEL_FLASH_REGION_CONFIG);
      offset = QEL_FLASH_V2_DATA_OFFSET;
      maximum = QEL_FLASH_V2_DATA_BYTES;
      break;
    default:
      QelThrow(QEL_ERR_FLASH_FORMAT_UNKNOWN);
  }
  const uint32_t length = QelBlockHeaderAt(image.data()).Length;
  // A Length of 0 stands for the whole data area. With Length 100 and size 400 the result is 100
  // bytes; with Length 0 and size 100 it is also 100.
  const uint32_t n = std::min(length == 0 ? maximum : std::min(length, maximum), size);
  if (n > 0) std::memcpy(buf, image.data() + offset, n);
  *read = n;
}

void QelApiInterface::WriteFlashConfigSubsector(uint16_t device, uint32_t reg, const uint8_t* data, uint32_t size,
                                                uint32_t* written) {
  SetActiveDevice(device);
  *written = 0;
  RequireV2(*this, device);
  // Validity is not required, so that a block can be written for the first time; the flag is set
  // below.
  const uint32_t address = QelLocateFlashBlock(*this, reg, false);
  if (size > QEL_FLASH_V2_DATA_BYTES) QelThrow(QEL_ERR_FLASH_TOO_MUCH_DATA);
  Subsector image{};
  // The old image is read to keep the header fields that are not changed here.
  FlashReadSubsector(device, address, image.data(), QEL_FLASH_REGION_CONFIG);
  TQelBlockHeader header = QelBlockHeaderAt(image.data());
  // The size check above guarantees that the value fits 16 bits. A size of 0 stores Length 0,
  // which ReadFlashConfigData reads back as a full area, here of zeros.
  header.Length = static_cast<uint16_t>(size);
  header.Flags |= QEL_BLOCK_FLAG_VALID;
  std::memcpy(image.data(), &header, sizeof header);
  // Cleared first so that no tail of a longer earlier block remains behind the new data.
  std::memset(image.data() + QEL_FLASH_V2_DATA_OFFSET, 0, QEL_FLASH_V2_DATA_BYTES);
  if (size > 0) std::memcpy(image.data() + QEL_FLASH_V2_DATA_OFFSET, data, size);
  FlashWriteSubsector(device, address, image.data(), QEL_FLASH_REGION_CONFIG);
  *written = size;
}

void QelApiInterface::WriteFlashConfigSubblock(uint16_t device, uint32_t reg, const char* name, const uint8_t* data,
                                               uint32_t size, uint32_t* written) {
  SetActiveDevice(device);
  *written = 0;
  RequireV2(*this, device);
  const uint32_t address = QelLocateFlashBlock(*this, reg, false);
  Subsector image{};
  FlashReadSubsector(device, address, image.data(), QEL_FLASH_REGION_CONFIG);
  // The block's Length is left alone: QelFindSubblocks derives the number of table entries from
  // it.
  TQelBlockHeader block = QelBlockHeaderAt(image.data());
  block.Flags |= QEL_BLOCK_FLAG_VALID;
  std::memcpy(image.data(), &block, sizeof block);
  // Every named sub-block is checked before any of them changes.
  const std::vector<uint32_t> offsets = QelFindSubblocks(image.data(), name);
  if (offsets.empty()) QelThrow(QEL_ERR_FLASH_UNKNOWN_BLOCK);
  for (const uint32_t offset : offsets) {
    // The table entry and the sub-block's own header must agree on the name; otherwise the table
    // points at something else and nothing is written.
    if (QelBlockName(QelBlockHeaderAt(image.data() + offset).Name) != name) {
      QelThrow(QEL_ERR_FLASH_FORMAT_INCOMPATIBLE);
    }
    if (size > QEL_FLASH_SUBBLOCK_DATA_BYTES) QelThrow(QEL_ERR_FLASH_TOO_MUCH_DATA);
  }
  for (const uint32_t offset : offsets) {
    TQelBlockHeader sub = QelBlockHeaderAt(image.data() + offset);
    sub.Flags |= QEL_BLOCK_FLAG_VALID;
    sub.Length = static_cast<uint16_t>(size);
    std::memcpy(image.data() + offset, &sub, sizeof sub);
    // Old bytes past size stay in place, unlike in WriteFlashConfigSubsector; the Length in the
    // sub-block's header marks where the data ends.
    if (size > 0) std::memcpy(image.data() + offset + QEL_FLASH_SUBBLOCK_DATA_OFFSET, data, size);
  }
  // Every sub-block of that name changes in this one write, and written is set after it has
  // succeeded.
  FlashWriteSubsector(device, address, image.data(), QEL_FLASH_REGION_CONFIG);
  *written = size;
}

uint32_t QelApiInterface::GetOemFlashAddr(uint32_t selector, uint32_t code) {
  for (const OemArea& area : kOemAreas) {
    if (area.selector == selector && area.code == code) return area.address;
  }
  QelThrow(QEL_ERR_INVALID_PARAMETER);
}

void QelApiInterface::ReadOemFlash(uint16_t device, uint32_t selector, uint32_t code, uint8_t* buf, uint32_t size,
                                   uint32_t* n) {
  const uint32_t address = GetOemFlashAddr(selector, code);
  // One whole subsector is transferred whatever the size, so a smaller buffer is refused and a
  // larger one is filled only in its first part.
  if (size < QEL_FLASH_SUBSECTOR_BYTES) QelThrow(QEL_ERR_PARAM_OUT_OF_RANGE);
  FlashReadSubsector(device, address, buf, OemRegion(address));
  *n = QEL_FLASH_SUBSECTOR_BYTES;
}

void QelApiInterface::WriteOemFlash(uint16_t device, uint32_t selector, uint32_t code, const uint8_t* data,
                                    uint32_t size, uint32_t* n) {
  const uint32_t address = GetOemFlashAddr(selector, code);
  if (size < QEL_FLASH_SUBSECTOR_BYTES) QelThrow(QEL_ERR_PARAM_OUT_OF_RANGE);
  // The first subsector's worth of data replaces the area completely, with no read beforehand to
  // keep old contents.
  FlashWriteSubsector(device, address, data, OemRegion(address));
  *n = QEL_FLASH_SUBSECTOR_BYTES;
}

void QelApiInterface::FlashEraseConfig(uint16_t device, uint32_t confirm) {
  // The caller must pass the exact confirmation value; a wrong one throws before the first erase.
  if (confirm != QEL_FLASH_ERASE_CONFIRM) QelThrow(QEL_ERR_INVALID_PARAMETER);
  // The sixteen subsectors of the configuration area, from its top down.
  for (uint32_t i = 0; i < QEL_FLASH_AREA_V2_BYTES / QEL_FLASH_SUBSECTOR_BYTES; ++i) {
    // The first failed erase ends the loop by its exception, leaving the subsectors above already
    // erased and those below untouched.
    FlashEraseSubsector(device, QEL_FLASH_HEADER_ADDRESS - i * QEL_FLASH_SUBSECTOR_BYTES, QEL_FLASH_REGION_CONFIG);
  }
}

void QelApiInterface::InitializeQel(const char* model, const char* serial, const char* description) {
  // All strings are checked before SendThenClose, so one that is too long throws with the device
  // still open.
  for (const char* s : {model, serial, description}) RequireInitString(s);
  SendThenClose(*this, [&] { mLink.InitializeQel(model, serial, description); });
}

void QelApiInterface::InitializeArray(const char* model, const char* serial, const char* description,
                                      const char* variant) {
  for (const char* s : {model, serial, description, variant}) RequireInitString(s);
  // The lambda runs within SendThenClose, so capturing the arguments by reference is enough. The
  // device is closed afterwards whether or not the request succeeded.
  SendThenClose(*this, [&] { mLink.InitializeArray(model, serial, description, variant); });
}
