/*
 * Builds the whole content of a simulated flash chip: a filler program from address 0, then named
 * blocks with identity strings, calibration words, microphone positions and camera data. The
 * blocks follow one of two layouts, a 256-byte page each (V1) or a 4096-byte subsector each with
 * nested sub-blocks (V2), and a header table lists their addresses. Payloads are gathered as
 * little-endian byte vectors, then placed behind a header. The image kind picks the layout and,
 * for V2, how the image departs from the default. Later steps overwrite earlier ones, so erase,
 * program and blocks must keep that order.
 */
#include "sim/sim_flash_image.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "sim/sim_device_config.h"
#include "sim/sim_name_table.h"

namespace {

// Block header: u16 Type, u16 Length, u16 Next, u16 Flags, char[24] Name.
constexpr size_t kHeaderBytes = 32;
constexpr size_t kNameBytes = 24;
// V2: one block per 4096-byte subsector, data from offset 256.
constexpr uint32_t kSubsector = 4096;
constexpr uint32_t kV2DataOffset = 256;
// A compound block's sub-blocks: 512 bytes each from subsector offset 512.
constexpr uint32_t kSubblockBytes = 512;
// V1: one block per 256-byte page, data from offset 32.
constexpr uint32_t kPage = 256;
// 56 addresses of 4 bytes are 224 bytes, which with the 32-byte header fill the page exactly.
constexpr uint32_t kV1Entries = 56;
constexpr uint32_t kV1MaxMicrophones = (kPage - kHeaderBytes) / 4;
constexpr uint32_t kProgramMaxBytes = 1u << 20;

enum : uint16_t { kTypeHeader = 0, kTypeString = 1, kTypeBinary = 2, kTypeCompound = 4 };
// Bit 0x001 is set on blocks that hold content, in both layouts, and missing from reserved ones;
// 0x100 occurs in V2 headers only.
constexpr uint16_t kFlagsV2Data = 0x101;
constexpr uint16_t kFlagsV2Reserved = 0x100;
constexpr uint16_t kFlagsV1Valid = 0x001;

using Bytes = std::vector<uint8_t>;

void PutU16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}

void PutU32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The pointer is taken after the resize, which may move the buffer.
void AppendU32(Bytes& out, uint32_t v) {
  out.resize(out.size() + 4);
  PutU32(out.data() + out.size() - 4, v);
}

void AppendF32(Bytes& out, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  AppendU32(out, bits);
}

// Low word first, so all 8 bytes are little-endian: 1.0 gives 00 00 00 00 00 00 F0 3F.
void AppendF64(Bytes& out, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  AppendU32(out, static_cast<uint32_t>(bits));
  AppendU32(out, static_cast<uint32_t>(bits >> 32));
}

Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Name at most 23 characters, the rest of its 24 bytes zero.
void PutName(uint8_t* at, std::string_view name) {
  std::memset(at, 0, kNameBytes);
  std::memcpy(at, name.data(), std::min(name.size(), kNameBytes - 1));
}

// Length counts the payload alone, without the header or the gap up to the data offset. Next is 0
// in every block.
void PutHeader(uint8_t* at, uint16_t type, size_t length, uint16_t flags, std::string_view name) {
  PutU16(at, type);
  PutU16(at + 2, static_cast<uint16_t>(length));
  PutU16(at + 4, 0);
  PutU16(at + 6, flags);
  PutName(at + 8, name);
}

// Only the start address wraps to 24 bits, so the span must cover the full 16 MB and a block must
// not run past its end.
uint8_t* At(std::span<uint8_t> chip, uint32_t address) { return chip.data() + (address & 0xFFFFFF); }

// One V2 block: header, zero to 256; with data the data area is zero beyond
// it, without data (reserved) it stays erased.
void PutV2Block(std::span<uint8_t> chip, uint32_t address, uint16_t type, std::string_view name, uint16_t flags,
                const Bytes* data, size_t length) {
  uint8_t* block = At(chip, address);
  std::memset(block, 0xFF, kSubsector);
  std::memset(block, 0, kV2DataOffset);
  PutHeader(block, type, length, flags, name);
  // A reserved block passes no data but a length, so its header announces the size to come. Its
  // data area stays 0xFF and can later be programmed without an erase, as programming only clears
  // bits.
  if (data != nullptr && length > 0) {
    std::memset(block + kV2DataOffset, 0, kSubsector - kV2DataOffset);
    std::memcpy(block + kV2DataOffset, data->data(), std::min(data->size(), size_t{kSubsector - kV2DataOffset}));
  }
}

// Sub-block i takes 512 bytes, 256 for its header and 256 for its data. The largest binary payload
// here, 15 doubles, needs 120.
struct Subblock {
  uint16_t type;
  std::string_view name;
  Bytes data;
};

// A compound block: the sub-block pointer table, then each sub-block with
// its own header at 512 + 512 i of the subsector.
void PutCompound(std::span<uint8_t> chip, uint32_t address, std::string_view name, uint16_t flags,
                 const std::vector<Subblock>& subblocks) {
  const size_t n = subblocks.size();
  // This buffer begins at subsector offset 256, so offsets within the subsector are lowered by 256
  // to index it. Three sub-blocks make 256 + 3 x 512 = 1792 bytes; the second lies at subsector
  // offset 1024, which is 768 in the buffer.
  Bytes data(kV2DataOffset + kSubblockBytes * n, 0);
  for (size_t i = 0; i < n; ++i) {
    const Subblock& sub = subblocks[i];
    const uint32_t offset = static_cast<uint32_t>(kSubblockBytes + kSubblockBytes * i);
    // A table entry is 32 bytes: 4 zero bytes, the name in 24, then the sub-block's absolute chip
    // address, not its offset. The header table uses the same entry form.
    uint8_t* entry = data.data() + 32 * i;
    PutName(entry + 4, sub.name);
    PutU32(entry + 28, address + offset);
    uint8_t* block = data.data() + (offset - kV2DataOffset);
    // Sub-blocks inherit the flags of their compound, so a reserved compound has only reserved
    // sub-blocks.
    PutHeader(block, sub.type, sub.data.size(), flags, sub.name);
    std::copy(sub.data.begin(), sub.data.end(), block + kV2DataOffset);
  }
  PutV2Block(chip, address, kTypeCompound, name, flags, &data, data.size());
}

void PutV1Page(std::span<uint8_t> chip, uint32_t address, uint16_t type, std::string_view name, const Bytes& data) {
  uint8_t* page = At(chip, address);
  // Unlike a V2 reserved block, an unused rest of the page is zero, not erased.
  std::memset(page, 0, kPage);
  PutHeader(page, type, data.size(), kFlagsV1Valid, name);
  std::copy(data.begin(), data.end(), page + kHeaderBytes);
}

void PutV1String(std::span<uint8_t> chip, uint32_t address, std::string_view name, std::string_view value) {
  Bytes data = Text(value);
  // V1 strings store their terminating zero and count it: an 11-character model name has Length
  // 12. V2 strings have Length 11 and rely on the zero fill after them.
  data.push_back(0);
  PutV1Page(chip, address, kTypeString, name, data);
}

// Sign and magnitude in tenths of a millimetre.
uint16_t Coordinate(double mm) {
  // Example: -150.0 mm is -1500 tenths, magnitude 0x05DC, stored as 0x85DC. The magnitude stops at
  // 3276.7 mm. The sign is taken after rounding, so a tiny negative value becomes plain 0, not a
  // negative zero.
  const long tenths = std::lround(mm * 10.0);
  const uint16_t magnitude = static_cast<uint16_t>(std::min<long>(std::labs(tenths), 0x7FFF));
  return static_cast<uint16_t>(tenths < 0 ? 0x8000 | magnitude : magnitude);
}

Bytes Calibration(uint32_t words) {
  Bytes out;
  for (uint32_t m = 0; m < words; ++m) AppendU32(out, 0x00010000);
  return out;
}

Bytes Coordinates(uint32_t words, uint32_t microphones) {
  Bytes out;
  for (uint32_t m = 0; m < words; ++m) {
    // The microphones stand on a circle of 300 mm radius, spaced by the full count even when fewer
    // words are written, so a shortened list keeps the positions of the rest. X goes in the high
    // half, Y in the low half: number 1 of 4 is at (0, 300) mm, giving 0x00000BB8.
    const double angle = 2.0 * std::numbers::pi * m / microphones;
    AppendU32(out, uint32_t{Coordinate(300.0 * std::cos(angle))} << 16 | Coordinate(300.0 * std::sin(angle)));
  }
  return out;
}

// Camera calibration: the 3 x 3 matrix row by row, then 5 distortion
// coefficients (all 0), then as many zeros as asked beyond 14.
Bytes CameraCalibration(uint32_t doubles) {
  const double values[14] = {500.0, 0.0, 320.0, 0.0, 500.0, 240.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  Bytes out;
  for (uint32_t i = 0; i < doubles; ++i) AppendF64(out, i < 14 ? values[i] : 0.0);
  return out;
}

// Minimum and maximum of the seven image properties (OpenCV ids).
Bytes CameraRanges(bool unknownId) {
  const struct {
    uint16_t id;
    float min, max;
  } ranges[] = {{10, -64, 64}, {11, 0, 64}, {12, 0, 128}, {13, -40, 40}, {22, 72, 500}, {20, 0, 6}, {14, 0, 100}};
  Bytes out;
  for (size_t i = 0; i < std::size(ranges); ++i) {
    // The faulty variant changes only the fourth id, 13 to 99, and keeps its limits. Entries are
    // 12 bytes, id, two zero bytes and two floats, so the seven take 84.
    const uint16_t id = unknownId && i == 3 ? 99 : ranges[i].id;
    out.push_back(static_cast<uint8_t>(id));
    out.push_back(static_cast<uint8_t>(id >> 8));
    out.push_back(0);
    out.push_back(0);
    AppendF32(out, ranges[i].min);
    AppendF32(out, ranges[i].max);
  }
  return out;
}

std::string Model(const QelSimFlashImageParams& p) { return p.series == 1 ? "QEL-SIM-S01" : "QEL-SIM-S02"; }

void PutProgram(const QelSimFlashImageParams& p, std::span<uint8_t> chip) {
  const uint32_t length = QelSimProgramBytes(p.programAreaBytes);
  uint8_t* program = chip.data();
  std::memcpy(program, QEL_SIM_PROGRAM_MAGIC, sizeof QEL_SIM_PROGRAM_MAGIC);
  PutU32(program + 8, p.programVersion);
  PutU32(program + 12, length);
  // The filler depends on the position alone, so two images with equal parameters are identical.
  // The product wraps at 32 bits and its top byte is kept: i = 16 gives 0xE3.
  for (uint32_t i = 16; i < length; ++i) program[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
}

// The first entry points at the table's own block; its address is a parameter so that one image
// kind can make it wrong.
void PutHeaderTable(std::span<uint8_t> chip, uint32_t entry0) {
  const struct {
    std::string_view name;
    uint32_t address;
  } entries[] = {{"HEADER", entry0},
                 {"CAL0", QEL_SIM_BLOCK_CAL0},
                 {"CAL", QEL_SIM_BLOCK_CAL},
                 {"MICS", QEL_SIM_BLOCK_MICS},
                 {"QEL INFO", QEL_SIM_BLOCK_QEL_INFO},
                 {"ARRAY INFO", QEL_SIM_BLOCK_ARRAY_INFO},
                 {"CAMERA INFO", QEL_SIM_BLOCK_CAMERA_INFO}};
  Bytes table(256, 0);
  for (size_t i = 0; i < std::size(entries); ++i) {
    PutName(table.data() + 32 * i + 4, entries[i].name);
    PutU32(table.data() + 32 * i + 28, entries[i].address);
  }
  PutV2Block(chip, QEL_SIM_BLOCK_HEADER, kTypeHeader, "HEADER", kFlagsV2Data, &table, table.size());
}

void PutV2Area(QelSimFlashImageKind kind, const QelSimFlashImageParams& p, std::span<uint8_t> chip) {
  using K = QelSimFlashImageKind;
  const uint32_t m = p.microphones;
  const std::string mics = std::to_string(m);
  const bool fresh = kind == K::Fresh;
  PutHeaderTable(chip, kind == K::BadHeaderEntry ? QEL_SIM_BLOCK_CAL0 : QEL_SIM_BLOCK_HEADER);
  // Must come after the table is written, since that rewrites the whole subsector. Only the
  // block's own name changes; the table entry still reads HEADER.
  if (kind == K::BadHeaderName) PutName(At(chip, QEL_SIM_BLOCK_HEADER) + 8, "HEADR");

  if (fresh) {
    const std::pair<uint32_t, std::string_view> reserved[] = {
        {QEL_SIM_BLOCK_CAL0, "CAL0"}, {QEL_SIM_BLOCK_CAL, "CAL"}, {QEL_SIM_BLOCK_MICS, "MICS"}};
    for (const auto& [address, name] : reserved)
      PutV2Block(chip, address, kTypeBinary, name, kFlagsV2Reserved, nullptr, 4 * m);
  } else {
    const Bytes cal0 = Calibration(m);
    // Only CAL loses its last word; CAL0 keeps one per microphone, so the two lengths disagree.
    const Bytes cal = Calibration(kind == K::ShortCal ? m - 1 : m);
    const Bytes coordinates = Coordinates(kind == K::ShortMics ? m - 1 : m, m);
    PutV2Block(chip, QEL_SIM_BLOCK_CAL0, kTypeBinary, "CAL0", kFlagsV2Data, &cal0, cal0.size());
    PutV2Block(chip, QEL_SIM_BLOCK_CAL, kTypeBinary, "CAL", kFlagsV2Data, &cal, cal.size());
    PutV2Block(chip, QEL_SIM_BLOCK_MICS, kTypeBinary, "MICS", kFlagsV2Data, &coordinates, coordinates.size());
  }

  std::vector<Subblock> controller = {{kTypeString, "QEL SN", Text(p.serial)},
                                      {kTypeString, "QEL MODEL", Text(Model(p))},
                                      {kTypeString, "QEL DESC", Text("Simulated controller")}};
  // Swapped before the compound is built, so table entries and sub-blocks change places together.
  if (kind == K::SwappedSubblocks) std::swap(controller[0], controller[1]);
  PutCompound(chip, QEL_SIM_BLOCK_QEL_INFO, "QEL INFO", kFlagsV2Data, controller);

  if (fresh) {
    PutCompound(chip, QEL_SIM_BLOCK_ARRAY_INFO, "ARRAY INFO", kFlagsV2Data,
                {{kTypeString, "ARRAY SN", Text("000")},
                 {kTypeString, "ARRAY MODEL", Text("NULL")},
                 {kTypeString, "ARRAY DESC", Text("NULL")},
                 {kTypeString, "ARRAY VARIANT", {}}});
    // Marked reserved, yet its pointer table and six sub-block headers are written, each with
    // length 0.
    PutCompound(chip, QEL_SIM_BLOCK_CAMERA_INFO, "CAMERA INFO", kFlagsV2Reserved,
                {{kTypeString, "CAMERA MODEL", {}},
                 {kTypeString, "CAMERA MFG", {}},
                 {kTypeString, "CAMERA SN", {}},
                 {kTypeString, "CAMERA USB_NAME", {}},
                 {kTypeBinary, "CAMERA CAL", {}},
                 {kTypeBinary, "CAMERA RANGES", {}}});
    return;
  }
  PutCompound(chip, QEL_SIM_BLOCK_ARRAY_INFO, "ARRAY INFO", kFlagsV2Data,
              {{kTypeString, "ARRAY SN", Text(p.arraySerial)},
               {kTypeString, "ARRAY MODEL", Text("SIM" + mics)},
               {kTypeString, "ARRAY DESC", Text("Simulated " + mics + "-microphone array")},
               {kTypeString, "ARRAY VARIANT", Text("A")}});
  // CAMERA CAL is normally present with length 0. The 15-double variant has one value more than
  // the matrix and coefficients need.
  PutCompound(chip, QEL_SIM_BLOCK_CAMERA_INFO, "CAMERA INFO", kFlagsV2Data,
              {{kTypeString, "CAMERA MODEL", Text("NONE")},
               {kTypeString, "CAMERA MFG", Text("SIM")},
               {kTypeString, "CAMERA SN", Text("00000")},
               {kTypeString, "CAMERA USB_NAME", Text("SIM CAMERA")},
               {kTypeBinary, "CAMERA CAL", kind == K::CameraCal15 ? CameraCalibration(15) : Bytes{}},
               {kTypeBinary, "CAMERA RANGES", CameraRanges(kind == K::UnknownRange)}});
}

void PutV1Area(const QelSimFlashImageParams& p, std::span<uint8_t> chip) {
  // A page holds at most 56 words. With 64 microphones, 56 are stored, but the texts say 64 and
  // the positions keep the spacing of 64.
  const uint32_t m = std::min(p.microphones, kV1MaxMicrophones);
  const std::string mics = std::to_string(p.microphones);
  uint32_t next = QEL_SIM_BLOCK_HEADER + kPage;
  Bytes table;
  AppendU32(table, QEL_SIM_BLOCK_HEADER);
  // Hands out the next page and records its address, so the order of the calls below is the order
  // of the table.
  auto place = [&] {
    const uint32_t address = next;
    AppendU32(table, address);
    next += kPage;
    return address;
  };
  PutV1String(chip, place(), "QEL SN", p.serial);
  PutV1String(chip, place(), "QEL MODEL", Model(p));
  PutV1String(chip, place(), "QEL DESC", "Simulated controller");
  PutV1String(chip, place(), "ARRAY SN", p.arraySerial);
  PutV1String(chip, place(), "ARRAY MODEL", "SIM" + mics);
  PutV1String(chip, place(), "ARRAY DESC", "Simulated " + mics + "-microphone array");
  PutV1Page(chip, place(), kTypeBinary, "CAL0", Calibration(m));
  PutV1Page(chip, place(), kTypeBinary, "CAL", Calibration(m));
  PutV1Page(chip, place(), kTypeBinary, "MICS", Coordinates(m, p.microphones));
  PutV1Page(chip, place(), kTypeBinary, "CAMERA CAL", CameraCalibration(14));
  // Eleven addresses are in use, the header's own and ten pages; the other 45 are zero. The header
  // page goes last because its table is complete only now.
  table.resize(4 * kV1Entries, 0);
  PutV1Page(chip, QEL_SIM_BLOCK_HEADER, kTypeHeader, "HEADER", table);
}

}  // namespace

bool QelSimFlashImageKindFromName(std::string_view name, QelSimFlashImageKind* kind) {
  using K = QelSimFlashImageKind;
  static constexpr QelSimNamed<K> kNames[] = {{"default", K::Default},
                                              {"erased", K::Erased},
                                              {"blank", K::Blank},
                                              {"fresh", K::Fresh},
                                              {"v1", K::V1},
                                              {"bad-header-name", K::BadHeaderName},
                                              {"bad-header-entry", K::BadHeaderEntry},
                                              {"short-cal", K::ShortCal},
                                              {"short-mics", K::ShortMics},
                                              {"camera-cal-15", K::CameraCal15},
                                              {"unknown-range", K::UnknownRange},
                                              {"swapped-subblocks", K::SwappedSubblocks}};
  return QelSimLookupName(kNames, name, kind);
}

// An area of 64 KB is filled whole; one of 254 x 64 KB gets a 1 MB program.
uint32_t QelSimProgramBytes(uint32_t programAreaBytes) { return std::min(programAreaBytes, kProgramMaxBytes); }

void QelSimBuildFlashImage(QelSimFlashImageKind kind, const QelSimFlashImageParams& params, std::span<uint8_t> chip) {
  std::fill(chip.begin(), chip.end(), uint8_t{0xFF});
  // Without the program magic, a device with its boot check on does not start from this image; the
  // erased kind below keeps the program and lacks only the blocks.
  if (kind == QelSimFlashImageKind::Blank) return;
  PutProgram(params, chip);
  if (kind == QelSimFlashImageKind::Erased) return;
  if (kind == QelSimFlashImageKind::V1)
    PutV1Area(params, chip);
  else
    PutV2Area(kind, params, chip);
}
