/*
 * Reads the configuration blocks from the device flash and installs their content in the device
 * configuration and registers. LoadConfig records the format, then the loader for that format
 * walks the header table, skips unused slots and identifies each block by name. Coefficient,
 * camera and compound blocks pass through LoadConfigurationSet, which copies the data area into a
 * zero-filled buffer for the loader of that kind, while V1 identity pages are stored directly.
 * Format() steers the lookup, copy and camera steps, so the format must be recorded first. An
 * error is thrown and ends the load, with the content of earlier blocks left in place.
 */
#include "service/flash/flash_config.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "common/config/register_map.h"
#include "common/runtime/qel_error_codes.h"
#include "service/host/call_trace.h"

namespace {
constexpr QelErrorCode kErrNoHeader = 0x23280200;
constexpr QelErrorCode kErrHeaderEntry = 0x23240200;
constexpr QelErrorCode kErrNoControllerSn = 0x23210200;
constexpr QelErrorCode kErrNoControllerModel = 0x23220200;
constexpr QelErrorCode kErrNoControllerDesc = 0x23230200;
constexpr QelErrorCode kErrBlockName = 0x23210204;
constexpr QelErrorCode kErrCalShort = 0x23230204;
constexpr QelErrorCode kErrMicsShort = 0x23250204;
constexpr QelErrorCode kErrCameraCalCount = 0x23250204;
constexpr QelErrorCode kErrSubblockName = 0x23260204;
constexpr QelErrorCode kErrSubblockType = 0x23270204;

constexpr uint32_t kTraceLoadConfig = 0x401;
// Placeholder for an identity string that no block has supplied. It is compared as text, so a
// block holding exactly these words would count as unread.
constexpr char kUnread[] = "bad config value";
// Keeps the offset of an address within its subsector, which works because the subsector size is a
// power of two: 4096 - 1 = 0xFFF.
constexpr uint32_t kSubblockOffsetMask = QEL_FLASH_SUBSECTOR_BYTES - 1;

// Flag registers whose bit 0 a loader sets once it installed the data.
constexpr uint32_t kFlagCal = 195;
// The loader flags must stay in step with the slots in BlockRegisters: with flag registers
// starting at 192, slot 5 gives 197 here.
constexpr uint32_t kFlagMics = 197;
constexpr uint32_t kFlagCameraCal = 201;

uint32_t U32At(const uint8_t* at) { return QelFlashRecordAt<uint32_t>(at); }

// Forces a string block's terminator: data byte Length - 1 when it lies in
// the data area, else the data area's last byte (a Length of 0 or beyond
// the area comes from a damaged flash).
void ForceStringEnd(uint8_t* image, uint32_t dataOffset, uint32_t dataBytes) {
  const TQelBlockHeader header = QelBlockHeaderAt(image);
  if (header.Type != QEL_BLOCK_STRING) return;
  // With 224 data bytes, a Length of 10 clears byte 9, while a Length of 0 or 300 clears byte 223.
  // A text stored without its NUL loses its last character.
  const uint32_t end = header.Length >= 1 && header.Length <= dataBytes ? header.Length - 1u : dataBytes - 1u;
  image[dataOffset + end] = 0;
}

// Text up to the first NUL, never beyond size bytes.
std::string BoundedText(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  return std::string(text, strnlen(text, size));
}

bool Unread(const std::string& text) { return text == kUnread; }

struct NamedKind {
  std::string_view name;
  eQelConfigBlock kind;
};

// Exact, case-sensitive match; a name not in the table gives Unknown, which callers treat as a
// block to ignore.
eQelConfigBlock Lookup(std::span<const NamedKind> table, std::string_view name) {
  for (const NamedKind& entry : table)
    if (entry.name == name) return entry.kind;
  return eQelConfigBlock::Unknown;
}
}  // namespace

// Both objects are held by reference and must outlive this one.
QelFlashConfig::QelFlashConfig(QelFlashPort& device, QelConfig& config) : mDevice(device), mConfig(config) {}

// The format lives in the configuration, not in this object, so a value set there by other code
// takes effect here too.
uint32_t QelFlashConfig::Format() const { return mConfig.Array().Controller().FlashFormat; }

void QelFlashConfig::LoadConfig() {
  QelTraceScope trace(kTraceLoadConfig);
  LoadFlashFormat();
  switch (Format()) {
    case 1:
      LoadFlashConfig_V1();
      // The area fields are set after the loader returns, so a load that throws leaves them as
      // they were.
      mConfigAreaStart = QEL_FLASH_AREA_V1;
      mConfigAreaBytes = QEL_FLASH_AREA_V1_BYTES;
      break;
    case 2:
      LoadFlashConfig_V2();
      mConfigAreaStart = QEL_FLASH_AREA_V2;
      mConfigAreaBytes = QEL_FLASH_AREA_V2_BYTES;
      break;
    default: QelThrow(QEL_ERR_FLASH_FORMAT_UNKNOWN);
  }
}

// One page is enough for either format: both keep their header at the same address, and the name
// and flags lie in its first 32 bytes. Flags of 0x101 give format 2, flags of 0x001 give format 1.
void QelFlashConfig::LoadFlashFormat() {
  uint8_t page[QEL_FLASH_PAGE_BYTES] = {};
  mDevice.FlashReadPage(QEL_FLASH_HEADER_ADDRESS, page, QEL_FLASH_REGION_CONFIG);
  page[QEL_BLOCK_FORCED_NUL] = 0;
  const TQelBlockHeader header = QelBlockHeaderAt(page);
  if (QelBlockName(header.Name) != "HEADER") QelThrow(kErrNoHeader);
  mConfig.Array().Controller().FlashFormat = (header.Flags & QEL_BLOCK_FLAG_V2) ? 2 : 1;
}

// Must run before the blocks are read, because the checks at the end of each load look for strings
// that still hold the placeholder. The array variant is not preset and keeps its value.
void QelFlashConfig::SetIdentityUnread() {
  QelConfigArray& array = mConfig.Array();
  array.Sn = array.Model = array.Desc = kUnread;
  array.Controller().Sn = array.Controller().Model = array.Controller().Desc = kUnread;
}

// Maps a kind to its register pair. A V2 compound block shares the slot of the V1 serial block it
// corresponds to, so ArraySn and ArrayInfo both use slot 6, which is address register 182 and flag
// register 198. The outputs are written only when the answer is true.
bool QelFlashConfig::BlockRegisters(eQelConfigBlock kind, uint32_t* addressReg, uint32_t* flagReg) {
  uint32_t slot;
  switch (kind) {
    case eQelConfigBlock::QelSn:
    case eQelConfigBlock::QelInfo: slot = 0; break;
    case eQelConfigBlock::QelModel: slot = 1; break;
    case eQelConfigBlock::QelDesc: slot = 2; break;
    case eQelConfigBlock::Cal: slot = 3; break;
    case eQelConfigBlock::Cal0: slot = 4; break;
    case eQelConfigBlock::Mics: slot = 5; break;
    case eQelConfigBlock::ArraySn:
    case eQelConfigBlock::ArrayInfo: slot = 6; break;
    case eQelConfigBlock::ArrayModel: slot = 7; break;
    case eQelConfigBlock::ArrayDesc: slot = 8; break;
    case eQelConfigBlock::CameraCal:
    case eQelConfigBlock::CameraInfo: slot = 9; break;
    default: return false;
  }
  *addressReg = QEL_REG_FLASH_ADDR_FIRST + slot;
  *flagReg = QEL_REG_FLASH_FLAGS_FIRST + slot;
  return true;
}

// Records where a block was found even when its valid bit is 0; an unknown kind leaves the
// registers untouched.
void QelFlashConfig::SetBlockRegisters(eQelConfigBlock kind, uint32_t address, uint32_t valid) {
  uint32_t addressReg, flagReg;
  if (!BlockRegisters(kind, &addressReg, &flagReg)) return;
  RegisterWrite(addressReg, address);
  RegisterWrite(flagReg, valid);
}

// Takes the current value from the configuration's registers and writes the result through the
// device, so the other bits of the flag register are kept.
void QelFlashConfig::OrFlag(uint32_t flagReg) { RegisterWrite(flagReg, mConfig.Registers().RegisterGet(flagReg) | 1u); }

// Loads a table of single-page blocks. Each entry is handled completely before the next is read,
// so a block that depends on another, such as the camera defaults on the array serial, sees only
// what earlier entries stored.
void QelFlashConfig::LoadFlashConfig_V1() {
  uint8_t header[QEL_FLASH_PAGE_BYTES] = {};
  mDevice.FlashReadPage(QEL_FLASH_HEADER_ADDRESS, header, QEL_FLASH_REGION_CONFIG);
  const uint8_t* table = header + QEL_FLASH_V1_DATA_OFFSET;
  // Entry 0 must point back at the header page itself. This shows that the table is in place
  // before its other entries are followed; the comparison covers all 32 bits.
  if (U32At(table) != QEL_FLASH_HEADER_ADDRESS) QelThrow(kErrHeaderEntry);
  SetIdentityUnread();

  QelConfigArray& array = mConfig.Array();
  QelConfigController& controller = array.Controller();
  // Starts after the header's own entry. The 56 addresses of 4 bytes fill the page's 224 data
  // bytes exactly.
  for (uint32_t i = 1; i < QEL_FLASH_V1_ENTRIES; ++i) {
    const uint32_t address = U32At(table + 4 * i);
    // Unused slots may lie between used ones, so the walk goes on instead of stopping at the
    // first.
    if (address == QEL_FLASH_NO_BLOCK || address == QEL_FLASH_ERASED_WORD) continue;
    uint8_t page[QEL_FLASH_PAGE_BYTES] = {};
    mDevice.FlashReadPage(address, page, QEL_FLASH_REGION_CONFIG);
    page[QEL_BLOCK_FORCED_NUL] = 0;
    // Needed here as well as in the copy step, because identity text is taken straight from this
    // page without passing through FillConfigBuffer.
    ForceStringEnd(page, QEL_FLASH_V1_DATA_OFFSET, QEL_FLASH_V1_DATA_BYTES);
    const TQelBlockHeader block = QelBlockHeaderAt(page);
    const std::string name = QelBlockName(block.Name);
    const eQelConfigBlock kind = GetBlockEnumeration_V1(name);
    const uint32_t valid = block.Flags & QEL_BLOCK_FLAG_VALID;
    // Comes before the block's loader runs, so the address is recorded even if the content is then
    // rejected, and the loader's own flag update follows this write.
    SetBlockRegisters(kind, address, valid);
    // Identity pages are taken whatever their valid bit says.
    const std::string text = BoundedText(page + QEL_FLASH_V1_DATA_OFFSET, QEL_FLASH_V1_DATA_BYTES);
    switch (kind) {
      case eQelConfigBlock::Cal:
      case eQelConfigBlock::Mics:
      case eQelConfigBlock::CameraCal: LoadConfigurationSet(page, name, block.Length, valid); break;
      case eQelConfigBlock::QelSn: controller.Sn = text; break;
      case eQelConfigBlock::QelModel: controller.Model = text; break;
      case eQelConfigBlock::QelDesc: controller.Desc = text; break;
      case eQelConfigBlock::ArraySn: array.Sn = text; break;
      case eQelConfigBlock::ArrayModel: array.Model = text; break;
      case eQelConfigBlock::ArrayDesc: array.Desc = text; break;
      default: break;  // "CAL0" is only recorded; other names are ignored
    }
  }
  // Depends on the array serial alone, not on whether a CAL block was loaded, and happens before
  // the controller checks that may still throw.
  if (!Unread(array.Sn)) RegisterWrite(QEL_REG_CAL_EN, 1);
  // The three controller strings are mandatory in V1; missing array strings do not fail the load.
  if (Unread(controller.Sn)) QelThrow(kErrNoControllerSn);
  if (Unread(controller.Model)) QelThrow(kErrNoControllerModel);
  if (Unread(controller.Desc)) QelThrow(kErrNoControllerDesc);
}

// Loads a table of subsector blocks. Identity strings arrive in compound blocks, so every block
// goes through LoadConfigurationSet and none is stored directly.
void QelFlashConfig::LoadFlashConfig_V2() {
  std::vector<uint8_t> header(QEL_FLASH_SUBSECTOR_BYTES, 0);
  mDevice.FlashReadSubsector(QEL_FLASH_HEADER_ADDRESS, header.data(), QEL_FLASH_REGION_CONFIG);
  const uint8_t* table = header.data() + QEL_FLASH_V2_DATA_OFFSET;
  // Only the low 24 bits are compared, so an entry written as 0x00FFF000 matches as well as
  // 0xFFFFF000.
  if ((QelBlockPtrAt(table).Address & QEL_FLASH_ADDRESS_MASK) != (QEL_FLASH_HEADER_ADDRESS & QEL_FLASH_ADDRESS_MASK))
    QelThrow(kErrHeaderEntry);
  SetIdentityUnread();

  std::vector<uint8_t> subsector(QEL_FLASH_SUBSECTOR_BYTES);
  for (uint32_t i = 1; i < QEL_FLASH_V2_ENTRIES; ++i) {
    // Pointers are 32 bytes apart from offset 256, which puts entry 1 at offset 288 of the header
    // subsector.
    const uint32_t address = QelBlockPtrAt(table + sizeof(TQelBlockPtr) * i).Address;
    if (address == QEL_FLASH_NO_BLOCK || address == QEL_FLASH_ERASED_WORD) continue;
    // The buffer is shared by all blocks; clearing it keeps bytes of the previous block out of
    // this one.
    std::fill(subsector.begin(), subsector.end(), uint8_t{0});
    mDevice.FlashReadSubsector(address, subsector.data(), QEL_FLASH_REGION_CONFIG);
    subsector[QEL_BLOCK_FORCED_NUL] = 0;
    const TQelBlockHeader block = QelBlockHeaderAt(subsector.data());
    // A block is known by the name in its own header, not the table's.
    const std::string name = QelBlockName(block.Name);
    const uint32_t valid = block.Flags & QEL_BLOCK_FLAG_VALID;
    SetBlockRegisters(GetBlockEnumeration_V2(name), address, valid);
    LoadConfigurationSet(subsector.data(), name, block.Length, valid);
  }
  const QelConfigArray& array = mConfig.Array();
  if (!Unread(array.Sn)) RegisterWrite(QEL_REG_CAL_EN, 1);
  // Unlike in V1, a missing controller serial does not fail the load; model and description are
  // still required.
  if (Unread(array.Controller().Model)) QelThrow(kErrNoControllerModel);
  if (Unread(array.Controller().Desc)) QelThrow(kErrNoControllerDesc);
}

// Any format other than 1 is looked up as V2, so the answer means something only once the format
// is recorded.
eQelConfigBlock QelFlashConfig::GetBlockEnumeration(std::string_view name) const {
  return Format() == 1 ? GetBlockEnumeration_V1(name) : GetBlockEnumeration_V2(name);
}

eQelConfigBlock QelFlashConfig::GetBlockEnumeration_V1(std::string_view name) {
  using K = eQelConfigBlock;
  static constexpr NamedKind kNames[] = {
      {"CAL0", K::Cal0},           {"CAL", K::Cal},
      {"MICS", K::Mics},           {"SN", K::QelSn},
      {"QEL SN", K::QelSn},        {"MODEL", K::QelModel},
      {"QEL MODEL", K::QelModel},  {"DESC", K::QelDesc},
      {"QEL DESC", K::QelDesc},    {"ARRAY SN", K::ArraySn},
      {"ARRAY MODEL", K::ArrayModel}, {"ARRAY DESC", K::ArrayDesc},
      {"CAMERA CAL", K::CameraCal}};
  return Lookup(kNames, name);
}

// Both camera names lead to CameraInfo, so in V2 a block called "CAMERA CAL" is read as a compound
// block, not as bare coefficients.
eQelConfigBlock QelFlashConfig::GetBlockEnumeration_V2(std::string_view name) {
  using K = eQelConfigBlock;
  static constexpr NamedKind kNames[] = {{"CAL0", K::Cal0},
                                         {"CAL", K::Cal},
                                         {"MICS", K::Mics},
                                         {"QEL INFO", K::QelInfo},
                                         {"ARRAY INFO", K::ArrayInfo},
                                         {"CAMERA INFO", K::CameraInfo},
                                         {"CAMERA CAL", K::CameraInfo}};
  return Lookup(kNames, name);
}

// Picks the loader by kind and format, then runs it on a copy of the data area. Kinds without a
// loader, such as CAL0 or the V1 identity pages, return before anything is allocated or checked.
void QelFlashConfig::LoadConfigurationSet(uint8_t* image, std::string_view name, uint32_t length, uint32_t valid) {
  const eQelConfigBlock kind = GetBlockEnumeration(name);
  const bool v1 = Format() == 1;
  using K = eQelConfigBlock;
  void (QelFlashConfig::*loader)(const uint8_t*, uint32_t, uint32_t) = nullptr;
  switch (kind) {
    case K::Cal: loader = &QelFlashConfig::LoadCalibration; break;
    case K::Mics: loader = &QelFlashConfig::LoadMicCoordinates; break;
    case K::CameraCal:
      if (v1) loader = &QelFlashConfig::LoadCameraInfo;
      break;
    case K::QelInfo:
      if (!v1) loader = &QelFlashConfig::LoadQelInfo;
      break;
    case K::ArrayInfo:
      if (!v1) loader = &QelFlashConfig::LoadArrayInfo;
      break;
    case K::CameraInfo:
      if (!v1) loader = &QelFlashConfig::LoadCameraInfo;
      break;
    default: break;
  }
  if (loader == nullptr) return;
  // Sized by the header's Length, which may exceed the data area. A V1 block claiming 300 bytes
  // gets 224 copied and 76 zeros, and its loader is told 300.
  std::vector<uint8_t> data(length, 0);
  FillConfigBuffer(image, name, data.data(), length);
  (this->*loader)(data.data(), length, valid);
}

void QelFlashConfig::FillConfigBuffer(uint8_t* image, std::string_view name, uint8_t* out, uint32_t length) {
  if (Format() == 1)
    FillConfigPage(image, name, out, length);
  else
    FillConfigSubsector(image, name, out, length);
}

namespace {
// Shared copy step of both formats. It patches the caller's image in place, so the forced
// terminators remain there afterwards.
void FillFromImage(uint8_t* image, std::string_view name, uint8_t* out, uint32_t length, uint32_t dataOffset,
                   uint32_t dataBytes) {
  image[QEL_BLOCK_FORCED_NUL] = 0;
  ForceStringEnd(image, dataOffset, dataBytes);
  // The check follows the forced NUL, so the name is compared in the same bounded form in which
  // callers obtained it.
  if (QelBlockName(QelBlockHeaderAt(image).Name) != name) QelThrow(kErrBlockName);
  // A block of length 0 has no buffer to copy into.
  if (length > 0) std::memcpy(out, image + dataOffset, std::min(length, dataBytes));
}
}  // namespace

void QelFlashConfig::FillConfigPage(uint8_t* page, std::string_view name, uint8_t* out, uint32_t length) {
  FillFromImage(page, name, out, length, QEL_FLASH_V1_DATA_OFFSET, QEL_FLASH_V1_DATA_BYTES);
}

void QelFlashConfig::FillConfigSubsector(uint8_t* subsector, std::string_view name, uint8_t* out, uint32_t length) {
  FillFromImage(subsector, name, out, length, QEL_FLASH_V2_DATA_OFFSET, QEL_FLASH_V2_DATA_BYTES);
}

// The size of the coefficient table decides how many words are taken: data beyond it is ignored,
// and too little throws before the first write.
void QelFlashConfig::LoadCalibration(const uint8_t* data, uint32_t length, uint32_t valid) {
  QelConfigDwordArray& table = mConfig.Registers().CalCoeff();
  const uint32_t m = table.NumElements();
  // Comes before the length check, so a reserved block without content is skipped instead of
  // reported as short.
  if (valid == 0) return;
  // Counts whole words: a table of 10 coefficients needs 40 bytes, and 39 bytes make 9 words and
  // throw.
  if (length / 4 < m) QelThrow(kErrCalShort);
  // Register 69 is a device register: every coefficient reaches the device.
  for (uint32_t i = 0; i < m; ++i) RegisterWrite(QEL_REG_CAL_COEFF, table.RegisterValue(i, U32At(data + 4 * i)));
  OrFlag(kFlagCal);
}

// Sends one X and one Y value for each microphone. The size of the X table sets the count for
// both, so the tables must be sized before loading.
void QelFlashConfig::LoadMicCoordinates(const uint8_t* data, uint32_t length, uint32_t valid) {
  const uint32_t m = mConfig.Registers().MicCoordX().NumElements();
  if (valid == 0) return;
  if (length / 4 < m) QelThrow(kErrMicsShort);
  for (uint32_t i = 0; i < m; ++i) {
    const uint32_t word = U32At(data + 4 * i);
    // Each word packs X in its upper and Y in its lower 16 bits: 0x00120034 gives X 0x12 and Y
    // 0x34. The index goes along in every write, above the value.
    RegisterWrite(QEL_REG_MICS_X, (i << QEL_PORT_INDEX_SHIFT) | (word >> 16));
    RegisterWrite(QEL_REG_MICS_Y, (i << QEL_PORT_INDEX_SHIFT) | (word & 0xFFFF));
  }
  OrFlag(kFlagMics);
}

// Checks the type before the name, so a sub-block wrong in both reports the type. Nothing is
// written to buffer or length until both match.
void QelFlashConfig::LoadCompoundConfigSubblock(const uint8_t* subblock, uint16_t type, std::string_view name,
                                                uint8_t* buffer, uint32_t* length) {
  // The header is patched in a local copy because the caller's sub-block is const.
  uint8_t head[sizeof(TQelBlockHeader)];
  std::memcpy(head, subblock, sizeof head);
  head[QEL_BLOCK_FORCED_NUL] = 0;
  const TQelBlockHeader header = QelBlockHeaderAt(head);
  if (header.Type != type) QelThrow(kErrSubblockType);
  if (QelBlockName(header.Name) != name) QelThrow(kErrSubblockName);
  // No writer makes a sub-block longer than its 256 data bytes.
  *length = std::min<uint32_t>(header.Length, QEL_FLASH_SUBBLOCK_DATA_BYTES);
  // Clears the whole buffer first, so bytes after a short sub-block read as zero.
  std::memset(buffer, 0, QEL_FLASH_SUBBLOCK_DATA_BYTES);
  std::memcpy(buffer, subblock + QEL_FLASH_SUBBLOCK_DATA_OFFSET, *length);
}

// Pointers give places relative to the subsector start, but data begins at offset 256. The
// subsector is therefore rebuilt with the data back at its own offset and the header bytes left
// zero. The order of names and types must follow the pointer table; the name inside a pointer is
// not compared.
void QelFlashConfig::LoadCompoundConfigSubsector(const uint8_t* data, uint32_t length, const uint16_t types[],
                                                 const char* const names[], uint8_t* const buffers[],
                                                 uint32_t lengths[], uint32_t n) {
  std::vector<uint8_t> image(QEL_FLASH_SUBSECTOR_BYTES, 0);
  if (length > 0) std::memcpy(image.data() + QEL_FLASH_V2_DATA_OFFSET, data, std::min(length, QEL_FLASH_V2_DATA_BYTES));
  for (uint32_t i = 0; i < n; ++i) {
    const TQelBlockPtr pointer = QelBlockPtrAt(image.data() + QEL_FLASH_V2_DATA_OFFSET + sizeof(TQelBlockPtr) * i);
    // 0xFFFF5600 becomes offset 0x600. An unused pointer of 0 leads to the zeroed header, whose
    // type 0 matches neither string nor binary, and an erased one gives 4095, which fails the
    // range check below.
    const uint32_t offset = pointer.Address & kSubblockOffsetMask;
    // The sub-block's 512 bytes must lie inside the subsector.
    if (offset + QEL_FLASH_SUBBLOCK_BYTES > QEL_FLASH_SUBSECTOR_BYTES) QelThrow(kErrSubblockName);
    LoadCompoundConfigSubblock(image.data() + offset, types[i], names[i], buffers[i], &lengths[i]);
  }
}

// The strings are assigned only after every sub-block has passed its checks, so a damaged block
// leaves all of them unchanged.
void QelFlashConfig::LoadCompoundStringConfigSubsector(const uint8_t* data, uint32_t length,
                                                       const char* const names[], std::string* const strings[],
                                                       uint32_t n) {
  uint8_t storage[QEL_FLASH_MAX_SUBBLOCKS][QEL_FLASH_SUBBLOCK_DATA_BYTES];
  uint8_t* buffers[QEL_FLASH_MAX_SUBBLOCKS] = {};
  uint16_t types[QEL_FLASH_MAX_SUBBLOCKS] = {};
  uint32_t lengths[QEL_FLASH_MAX_SUBBLOCKS] = {};
  // Keeps the index within the local arrays; names beyond the seventh are ignored. Seven fit
  // because 4096 / 512 = 8 and the first 512 bytes hold the header and pointers.
  n = std::min(n, QEL_FLASH_MAX_SUBBLOCKS);
  for (uint32_t i = 0; i < n; ++i) {
    buffers[i] = storage[i];
    types[i] = QEL_BLOCK_STRING;
  }
  LoadCompoundConfigSubsector(data, length, types, names, buffers, lengths, n);
  // The length bounds the text, so a sub-block without a NUL ends at its last stored byte, and one
  // of length 0 gives an empty string.
  for (uint32_t i = 0; i < n; ++i) *strings[i] = BoundedText(storage[i], lengths[i]);
}

// Fills the caller's buffers directly, so an error in a later sub-block leaves the earlier ones
// already overwritten.
void QelFlashConfig::LoadCompoundBinaryConfigSubsector(const uint8_t* data, uint32_t length,
                                                       const char* const names[], uint8_t* const buffers[],
                                                       uint32_t lengths[], uint32_t n) {
  uint16_t types[QEL_FLASH_MAX_SUBBLOCKS];
  n = std::min(n, QEL_FLASH_MAX_SUBBLOCKS);
  std::fill(types, types + n, uint16_t{QEL_BLOCK_BINARY});
  LoadCompoundConfigSubsector(data, length, types, names, buffers, lengths, n);
}

void QelFlashConfig::LoadQelInfo(const uint8_t* data, uint32_t length, uint32_t valid) {
  if (valid == 0) return;
  QelConfigController& c = mConfig.Array().Controller();
  static constexpr const char* kNames[] = {"QEL SN", "QEL MODEL", "QEL DESC"};
  // Names and targets are paired by index, and the count passed below must match both lists.
  std::string* const strings[] = {&c.Sn, &c.Model, &c.Desc};
  LoadDeviceInfo(data, length, kNames, strings, 3);
}

void QelFlashConfig::LoadArrayInfo(const uint8_t* data, uint32_t length, uint32_t valid) {
  if (valid == 0) return;
  QelConfigArray& a = mConfig.Array();
  // All four sub-blocks are required: if the variant is missing or misnamed, the load throws and
  // the other three strings stay unchanged too.
  static constexpr const char* kNames[] = {"ARRAY SN", "ARRAY MODEL", "ARRAY DESC", "ARRAY VARIANT"};
  std::string* const strings[] = {&a.Sn, &a.Model, &a.Desc, &a.Variant};
  LoadDeviceInfo(data, length, kNames, strings, 4);
}

void QelFlashConfig::LoadCameraInfo(const uint8_t* data, uint32_t length, uint32_t valid) {
  if (Format() == 1)
    LoadCameraInfo_V1(data, length, valid);
  else
    LoadCameraInfo_V2(data, length, valid);
}

// Uses the general compound reader because strings and binary data are mixed in one block. All six
// sub-blocks are checked before the first string is stored.
void QelFlashConfig::LoadCameraInfo_V2(const uint8_t* data, uint32_t length, uint32_t valid) {
  if (valid == 0) return;
  QelConfigCamera& camera = mConfig.Array().Camera();
  static constexpr const char* kNames[] = {"CAMERA MODEL", "CAMERA MFG",  "CAMERA SN",
                                           "CAMERA USB_NAME", "CAMERA CAL", "CAMERA RANGES"};
  static constexpr uint16_t kTypes[] = {QEL_BLOCK_STRING, QEL_BLOCK_STRING, QEL_BLOCK_STRING,
                                        QEL_BLOCK_STRING, QEL_BLOCK_BINARY, QEL_BLOCK_BINARY};
  constexpr uint32_t n = std::size(kNames);
  uint8_t storage[n][QEL_FLASH_SUBBLOCK_DATA_BYTES];
  uint8_t* buffers[n];
  uint32_t lengths[n] = {};
  for (uint32_t i = 0; i < n; ++i) buffers[i] = storage[i];
  LoadCompoundConfigSubsector(data, length, kTypes, kNames, buffers, lengths, n);
  std::string* const strings[] = {&camera.Model, &camera.Mfg, &camera.Sn, &camera.UsbName};
  for (uint32_t i = 0; i < std::size(strings); ++i) *strings[i] = BoundedText(storage[i], lengths[i]);
  // Indexes 5 and 4 are the positions of the ranges and the calibration in kNames; reordering that
  // list means changing them too.
  LoadCameraRanges(storage[5], lengths[5]);
  LoadCameraCalibration(storage[4], lengths[4]);
}

// The index counts bytes, and a record is taken only if it fits completely, so leftover bytes at
// the end are dropped.
void QelFlashConfig::LoadCameraRanges(const uint8_t* data, uint32_t length) {
  QelConfigCameraPropertyArray& properties = mConfig.Array().Camera().Properties();
  for (uint32_t i = 0; i + QEL_CAMERA_PROPERTY_RECORD_SIZE <= length; i += QEL_CAMERA_PROPERTY_RECORD_SIZE)
    properties.AddRange(QelCameraPropertyFromBytes(data + i));
}

// Fewer than 8 bytes means no calibration and is not an error. Otherwise the number of whole
// 64-bit values must be one of four counts: 112 bytes give 14 and pass, 120 bytes give 15 and
// throw before any write.
void QelFlashConfig::LoadCameraCalibration(const uint8_t* data, uint32_t length) {
  if (length < 8) return;
  const uint32_t n = length / 8;
  if (n != 14 && n != 17 && n != 21 && n != 23) QelThrow(kErrCameraCalCount);
  std::vector<uint64_t> values(n);
  for (uint32_t i = 0; i < n; ++i) {
    values[i] = QelFlashRecordAt<uint64_t>(data + 8 * i);
    // Four 16-bit pieces, the most significant first.
    for (uint32_t j = 0; j < 4; ++j) {
      // The shifts are 48, 32, 16 and 0. The value 0x3FF0000000000000 is sent as 0x3FF0 and three
      // zeros, and piece 1 of value 2 has index 4 * 2 + 1 = 9.
      const uint32_t piece = static_cast<uint32_t>(values[i] >> (48 - 16 * j)) & 0xFFFF;
      RegisterWrite(QEL_REG_CAMERA_CAL_COEFF, ((4 * i + j) << QEL_PORT_INDEX_SHIFT) | piece);
    }
  }
  OrFlag(kFlagCameraCal);
  // Runs after all the register writes and passes the same values again, whole and in one call.
  mDevice.UpdateCameraCalibration(values.data(), n);
}
