#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "sim/sim_flash_image.h"
#include "sim/sim_flash_source.h"
#include "tests/sim/sim_bus_test.h"
#include "tests/support/temp_root.h"

namespace {

using Chip = std::vector<uint8_t>;

// Bytes written by hand: hex bytes ("0A"), text in quotes ('HEADER'), and
// repeats ("00*18").
std::vector<uint8_t> Bytes(const std::string& text) {
  std::vector<uint8_t> out;
  size_t at = 0;
  while (at < text.size()) {
    if (text[at] == ' ') {
      ++at;
    } else if (text[at] == '\'') {
      const size_t end = text.find('\'', at + 1);
      out.insert(out.end(), text.begin() + at + 1, text.begin() + end);
      at = end + 1;
    } else {
      const uint8_t byte = static_cast<uint8_t>(std::stoul(text.substr(at, 2), nullptr, 16));
      at += 2;
      size_t times = 1;
      if (at < text.size() && text[at] == '*') {
        const size_t end = text.find(' ', at);
        times = std::stoul(text.substr(at + 1, end - at - 1));
        at = end == std::string::npos ? text.size() : end;
      }
      out.insert(out.end(), times, byte);
    }
  }
  return out;
}

struct Span {
  uint32_t address;
  std::string bytes;
};

void ExpectBytes(const Chip& chip, const std::vector<Span>& spans) {
  for (const Span& s : spans) {
    const std::vector<uint8_t> expected = Bytes(s.bytes);
    const std::vector<uint8_t> got(chip.begin() + s.address, chip.begin() + s.address + expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      if (got[i] != expected[i]) {
        ADD_FAILURE() << "at 0x" << std::hex << s.address + i << ": 0x" << int{got[i]} << ", expected 0x"
                      << int{expected[i]};
        break;
      }
    }
  }
}

void ExpectFill(const Chip& chip, uint32_t from, uint32_t to, uint8_t byte) {
  for (uint32_t a = from; a < to; ++a) {
    if (chip[a] != byte) {
      ADD_FAILURE() << "at 0x" << std::hex << a << ": 0x" << int{chip[a]} << ", expected 0x" << int{byte};
      return;
    }
  }
}

Chip Build(QelSimFlashImageKind kind, QelSimFlashImageParams params = {}) {
  Chip chip(16u << 20);
  QelSimBuildFlashImage(kind, params, chip);
  return chip;
}

// The addresses where two images differ.
std::vector<uint32_t> Differences(const Chip& a, const Chip& b) {
  std::vector<uint32_t> at;
  for (uint32_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) at.push_back(i);
  return at;
}

// Names: 24 bytes, the text then zeros.
std::string Name(const std::string& text) { return "'" + text + "' 00*" + std::to_string(24 - text.size()); }

TEST(SimFlashImage, DefaultImageLayout) {
  const Chip chip = Build(QelSimFlashImageKind::Default);
  ExpectBytes(chip, {
      // Program: magic, version, length 1 MB, filler.
      {0x000000, "'QSIMFPGA' 14 03 02 00 00 00 10 00 E3"},
      // HEADER: Type 0, Length 256, Next 0, Flags 0x101, then the table.
      {0xFFF000, "00 00 00 01 00 00 01 01 " + Name("HEADER") + " 00*224"},
      {0xFFF100, "00*4 " + Name("HEADER") + " 00 F0 FF FF"},
      {0xFFF120, "00*4 " + Name("CAL0") + " 00 E0 FF FF"},
      {0xFFF140, "00*4 " + Name("CAL") + " 00 D0 FF FF"},
      {0xFFF160, "00*4 " + Name("MICS") + " 00 C0 FF FF"},
      {0xFFF180, "00*4 " + Name("QEL INFO") + " 00 B0 FF FF"},
      {0xFFF1A0, "00*4 " + Name("ARRAY INFO") + " 00 A0 FF FF"},
      {0xFFF1C0, "00*4 " + Name("CAMERA INFO") + " 00 90 FF FF 00*32"},
      // CAL: binary, 40 words of 1.0, zeros after the data.
      {0xFFD000, "02 00 A0 00 00 00 01 01 " + Name("CAL") + " 00*224"},
      {0xFFD100, "00 00 01 00 00 00 01 00"},
      {0xFFD19C, "00 00 01 00 00*16"},
      // MICS: a ring of 300 mm; 0, 45, 90, 180 and 270 degrees.
      {0xFFC000, "02 00 A0 00 00 00 01 01 " + Name("MICS")},
      {0xFFC100, "00 00 B8 0B"},
      {0xFFC114, "49 08 49 08"},
      {0xFFC128, "B8 0B 00 00"},
      {0xFFC150, "00 00 B8 8B"},
      {0xFFC178, "B8 8B 00 00"},
      // QEL INFO: compound of three string sub-blocks.
      {0xFFB000, "04 00 00 07 00 00 01 01 " + Name("QEL INFO") + " 00*224"},
      {0xFFB100, "00*4 " + Name("QEL SN") + " 00 B2 FF FF 00*4 " + Name("QEL MODEL") + " 00 B4 FF FF 00*4 " +
                     Name("QEL DESC") + " 00 B6 FF FF 00*160"},
      {0xFFB200, "01 00 08 00 00 00 01 01 " + Name("QEL SN") + " 00*224 'QS000001' 00*248"},
      {0xFFB400, "01 00 0B 00 00 00 01 01 " + Name("QEL MODEL") + " 00*224 'QEL-SIM-S02' 00"},
      {0xFFB600, "01 00 14 00 00 00 01 01 " + Name("QEL DESC") + " 00*224 'Simulated controller' 00"},
      // ARRAY INFO: four strings.
      {0xFFA000, "04 00 00 09 00 00 01 01 " + Name("ARRAY INFO")},
      {0xFFA500, "'SIM40' 00"},
      {0xFFA800, "01 00 01 00 00 00 01 01 " + Name("ARRAY VARIANT") + " 00*224 'A' 00"},
      // CAMERA INFO: six sub-blocks; the calibration empty, seven ranges.
      {0xFF9000, "04 00 00 0D 00 00 01 01 " + Name("CAMERA INFO")},
      {0xFF9800, "01 00 0A 00 00 00 01 01 " + Name("CAMERA USB_NAME") + " 00*224 'SIM CAMERA' 00"},
      {0xFF9A00, "02 00 00 00 00 00 01 01 " + Name("CAMERA CAL") + " 00*224 00*256"},
      {0xFF9C00, "02 00 54 00 00 00 01 01 " + Name("CAMERA RANGES") + " 00*224"},
      {0xFF9D00, "0A 00 00 00 00 00 80 C2 00 00 80 42"},
      {0xFF9D30, "16 00 00 00 00 00 90 42 00 00 FA 43 14 00 00 00 00 00 00 00 00 00 C0 40 0E 00 00 00 00 00 00 00 00 "
                 "00 C8 42 00*684"},
  });
  // Erased: the rest of the program area, the general-purpose and OEM
  // areas, and the configuration area below the blocks.
  ExpectFill(chip, 0x100000, 0xFF9000, 0xFF);
  ExpectFill(chip, 0xFFD000 + 256 + 160, 0xFFE000, 0x00);
}

TEST(SimFlashImage, FreshAndV1Layouts) {
  const Chip fresh = Build(QelSimFlashImageKind::Fresh);
  ExpectBytes(fresh, {
      // Reserved: Flags 0x100, Length 4 x 40, the data area erased.
      {0xFFE000, "02 00 A0 00 00 00 00 01 " + Name("CAL0") + " 00*224 FF*3840"},
      {0xFFD000, "02 00 A0 00 00 00 00 01 " + Name("CAL") + " 00*224 FF*3840"},
      {0xFFC000, "02 00 A0 00 00 00 00 01 " + Name("MICS") + " 00*224 FF*3840"},
      {0xFFA200, "01 00 03 00 00 00 01 01 " + Name("ARRAY SN") + " 00*224 '000' 00"},
      {0xFFA400, "01 00 04 00 00 00 01 01 " + Name("ARRAY MODEL") + " 00*224 'NULL' 00"},
      {0xFFA800, "01 00 00 00 00 00 01 01 " + Name("ARRAY VARIANT") + " 00*480"},
      // CAMERA INFO reserved, yet its sub-blocks written (zeros, not erased).
      {0xFF9000, "04 00 00 0D 00 00 00 01 " + Name("CAMERA INFO")},
      {0xFF9200, "01 00 00 00 00 00 00 01 " + Name("CAMERA MODEL") + " 00*480"},
      {0xFF9C00, "02 00 00 00 00 00 00 01 " + Name("CAMERA RANGES") + " 00*224 00*768"},
  });
  // QEL INFO and HEADER as in the default image.
  const Chip standard = Build(QelSimFlashImageKind::Default);
  for (uint32_t block : {0xFFF000u, 0xFFB000u})
    EXPECT_TRUE(std::equal(fresh.begin() + block, fresh.begin() + block + 4096, standard.begin() + block)) << block;

  const Chip v1 = Build(QelSimFlashImageKind::V1);
  ExpectBytes(v1, {
      // Header page: Flags 0x001 (bit 8 clear), 56 page addresses.
      {0xFFF000, "00 00 E0 00 00 00 01 00 " + Name("HEADER") +
                     " 00 F0 FF FF 00 F1 FF FF 00 F2 FF FF 00 F3 FF FF 00 F4 FF FF 00 F5 FF FF 00 F6 FF FF 00 F7 FF FF"
                     " 00 F8 FF FF 00 F9 FF FF 00 FA FF FF 00*180"},
      // String pages count their NUL.
      {0xFFF100, "01 00 09 00 00 00 01 00 " + Name("QEL SN") + " 'QS000001' 00*216"},
      {0xFFF200, "01 00 0C 00 00 00 01 00 " + Name("QEL MODEL") + " 'QEL-SIM-S02' 00"},
      {0xFFF800, "02 00 A0 00 00 00 01 00 " + Name("CAL") + " 00 00 01 00"},
      // Camera calibration: 14 doubles, fx = 500.
      {0xFFFA00, "02 00 70 00 00 00 01 00 " + Name("CAMERA CAL") + " 00 00 00 00 00 40 7F 40"},
  });
  ExpectFill(v1, 0xFF0000, 0xFFF000, 0xFF);
  ExpectFill(v1, 0xFFFB00, 0x1000000, 0xFF);
}

TEST(SimFlashImage, VariantsDifferFromTheDefaultOnlyWhereTheyShould) {
  using K = QelSimFlashImageKind;
  const Chip standard = Build(K::Default);
  const struct {
    const char* name;
    K kind;
    std::vector<uint32_t> differences;  // empty: checked below
  } cases[] = {
      // "HEADER" becomes "HEADR".
      {"bad-header-name", K::BadHeaderName, {0xFFF00C, 0xFFF00D}},
      // Entry 0 points at 0xFFFFE000.
      {"bad-header-entry", K::BadHeaderEntry, {0xFFF11D}},
      // Length 156, the last word gone.
      {"short-cal", K::ShortCal, {0xFFD002, 0xFFD19E}},
      {"short-mics", K::ShortMics, {0xFFC002, 0xFFC19C, 0xFFC19D, 0xFFC19E, 0xFFC19F}},
      // The fourth range's id 13 becomes 99.
      {"unknown-range", K::UnknownRange, {0xFF9D24}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    K parsed;
    ASSERT_TRUE(QelSimFlashImageKindFromName(c.name, &parsed));
    EXPECT_EQ(parsed, c.kind);
    EXPECT_EQ(Differences(standard, Build(c.kind)), c.differences);
  }

  // 15 doubles (120 bytes) of calibration.
  const Chip camera = Build(K::CameraCal15);
  for (uint32_t a : Differences(standard, camera)) EXPECT_TRUE(a == 0xFF9A02 || (a >= 0xFF9B00 && a < 0xFF9B78)) << a;
  ExpectBytes(camera, {{0xFF9A00, "02 00 78 00"}, {0xFF9B00, "00 00 00 00 00 40 7F 40"}});

  // "QEL SN" and "QEL MODEL" trade places in table and sub-blocks.
  const Chip swapped = Build(K::SwappedSubblocks);
  for (uint32_t a : Differences(standard, swapped)) EXPECT_TRUE(a >= 0xFFB100 && a < 0xFFB600) << a;
  ExpectBytes(swapped, {{0xFFB104, Name("QEL MODEL") + " 00 B2 FF FF 00*4 " + Name("QEL SN") + " 00 B4 FF FF"},
                        {0xFFB200, "01 00 0B 00 00 00 01 01 " + Name("QEL MODEL") + " 00*224 'QEL-SIM-S02'"},
                        {0xFFB400, "01 00 08 00 00 00 01 01 " + Name("QEL SN") + " 00*224 'QS000001'"}});

  // Erased keeps the program; blank has none.
  const Chip erased = Build(K::Erased);
  EXPECT_EQ(Differences(standard, erased).front(), 0xFF9000u);
  ExpectFill(erased, 0xFE0000, 0x1000000, 0xFF);
  ExpectFill(Build(K::Blank), 0, 0x1000000, 0xFF);
  K unknown;
  EXPECT_FALSE(QelSimFlashImageKindFromName("defaults", &unknown));
}

using SimFlashImageDevice = SimBusTest;

TEST_F(SimFlashImageDevice, DevicesStartFromTheirConfiguredChips) {
  TempRoot root;
  const std::string file = root.Path() + "/chip.bin";
  {
    std::ofstream out(file, std::ios::binary);
    out << "QSIMFPGA-from-a-file";
  }
  QelSimDeviceConfig standard;
  QelSimDeviceConfig other;
  other.serial = "QS000002";
  other.hwType = 6;  // 64 microphones
  other.flashMain = "builtin:fresh";
  other.flashRef = file + "@0x0";
  QelSimDeviceConfig bricked;
  bricked.serial = "QS000003";
  bricked.flashMain = "builtin:blank";
  bus.AddDevice(standard);
  bus.AddDevice(other);
  bus.AddDevice(bricked);

  // Both chips of a default device hold the default image.
  const Chip expected = Build(QelSimFlashImageKind::Default);
  for (uint32_t id : {100u, 200u}) EXPECT_EQ(Device(0).FlashBytes(id, 0, 16u << 20), expected) << id;

  // Read through the command units: the fresh image for 64 microphones on
  // the main chip; the file, then erased bytes, on the reference chip.
  FT_HANDLE h = OpenPowered(0xC8, "QS000002");
  EXPECT_TRUE(Device(1).Listening());
  QelSimFlashImageParams params;
  params.microphones = 64;
  params.serial = "QS000002";
  const Chip fresh = Build(QelSimFlashImageKind::Fresh, params);
  EXPECT_EQ(ReadPage(h, 0xFFE000), std::vector<uint8_t>(fresh.begin() + 0xFFE000, fresh.begin() + 0xFFE100));
  ExpectBytes(fresh, {{0xFFE000, "02 00 00 01"}, {0xFFB300, "'QS000002'"}});
  PowerCycle(h, 0xCC);
  EXPECT_EQ(Device(1).FlashInUse(), 100u);
  const std::vector<uint8_t> page = ReadPage(h, 0);
  EXPECT_EQ(std::string(page.begin(), page.begin() + 20), "QSIMFPGA-from-a-file");
  EXPECT_TRUE(std::all_of(page.begin() + 20, page.end(), [](uint8_t b) { return b == 0xFF; }));

  // No program on the chip it starts from: the device stays deaf.
  FT_HANDLE dead = OpenPowered(0xC8, "QS000003");
  EXPECT_TRUE(Device(2).Powered());
  EXPECT_FALSE(Device(2).Listening());
  EXPECT_TRUE(Exchange(dead, SimRegisterReadRequest(0)).empty());
  // Without the check it starts at the next power-on.
  Device(2).SetBootCheck(false);
  PowerCycle(dead, 0xC8);
  EXPECT_EQ(ReadRegister(dead, 0), 3u);
}

TEST(SimFlashSource, SourceTexts) {
  const struct {
    const char* text;
    bool ok;
    bool builtin;
    const char* path;
    uint32_t offset;
  } cases[] = {
      {"builtin:default", true, true, "", 0},
      {"builtin:v1", true, true, "", 0},
      {"builtin:nothing", false, false, "", 0},
      {"/a/b.bin", true, false, "/a/b.bin", 0},
      {"/a/b.bin@4096", true, false, "/a/b.bin", 4096},
      {"/a@b.bin@0xFF0000", true, false, "/a@b.bin", 0xFF0000},
      {"/a/b.bin@0x1000000", false, false, "", 0},
      {"/a/b.bin@-1", false, false, "", 0},
      {"/a/b.bin@", false, false, "", 0},
      {"@16", false, false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    QelSimFlashSource source;
    std::string error;
    ASSERT_EQ(QelSimParseFlashSource(c.text, &source, &error), c.ok) << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(source.builtin, c.builtin);
    EXPECT_EQ(source.path, c.path);
    EXPECT_EQ(source.offset, c.offset);
  }
  // A file that does not fit at its offset, or is missing.
  TempRoot root;
  const std::string file = root.Path() + "/big.bin";
  std::ofstream(file, std::ios::binary) << std::string(8192, 'x');
  Chip chip(16u << 20);
  std::string error;
  QelSimFlashSource source;
  ASSERT_TRUE(QelSimParseFlashSource(file + "@0xFFF000", &source, &error));
  EXPECT_FALSE(QelSimLoadFlashSource(source, {}, chip, &error));
  ASSERT_TRUE(QelSimParseFlashSource(file + "x", &source, &error));
  EXPECT_FALSE(QelSimLoadFlashSource(source, {}, chip, &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos);
}

}  // namespace
