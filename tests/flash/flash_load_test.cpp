// Loading the configuration area of the simulator's flash images (formats V1
// and V2, fresh, erased and damaged) into a device configuration.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/config/register_map.h"
#include "service/flash/flash_config.h"
#include "service/host/call_trace.h"
#include "tests/flash/sim_flash_port.h"
#include "tests/support/thrown_code.h"

namespace {

constexpr uint32_t kMics = 40;
constexpr uint32_t kSubblockBase = 512;

// One device: a flash port over a simulated chip, its configuration and the
// store that loads one into the other.
struct Device {
  explicit Device(QelSimFlashImageKind kind, const QelSimFlashImageParams& params = {}) : port(kind, params) {
    SizeMicrophoneTables(config, kMics);
    port.Attach(&config);
  }
  QelErrorCode Load() { return ThrownCode([&] { store.LoadConfig(); }); }
  uint32_t Reg(uint32_t r) const { return config.Registers().RegisterGet(r); }
  const QelConfigCameraProperty& Property(uint32_t id) const {
    const auto& properties = config.Array().Camera().Properties();
    return properties.GetProperty(properties.PropertyToIndexLookup(id));
  }
  size_t SentCount(uint32_t reg) const {
    size_t n = 0;
    for (const SentRegister& s : port.sent) n += s.reg == reg;
    return n;
  }

  SimFlashPort port;
  QelConfig config;
  QelFlashConfig store{port, config};
};

// Replaces sub-block i of a compound block (keeping its flags).
void SetSubblock(SimFlashPort& port, uint32_t block, uint32_t i, uint16_t type, std::string_view name,
                 const std::vector<uint8_t>& data) {
  uint8_t* at = port.At(block + kSubblockBase + kSubblockBase * i);
  uint16_t flags;
  std::memcpy(&flags, at + 6, 2);
  PutBlockHeader(at, type, static_cast<uint16_t>(data.size()), flags, name);
  std::memset(at + 256, 0, 256);
  std::memcpy(at + 256, data.data(), std::min<size_t>(data.size(), 256));
}

std::vector<uint8_t> Doubles(const std::vector<double>& values) {
  std::vector<uint8_t> out(values.size() * 8);
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

std::vector<double> CameraCalibration(uint32_t n) {
  std::vector<double> values;
  for (uint32_t i = 0; i < n; ++i) values.push_back(100.5 + i * 0.015625 - (i % 3 == 0 ? 1e-7 : 0));
  return values;
}

struct Range {
  uint32_t id;
  double minimum, maximum;
};

void ExpectRanges(const Device& d, const std::vector<Range>& ranges) {
  for (const Range& r : ranges) {
    EXPECT_EQ(d.Property(r.id).Minimum(), r.minimum) << "property " << r.id;
    EXPECT_EQ(d.Property(r.id).Maximum(), r.maximum) << "property " << r.id;
  }
}

const std::vector<Range> kSpinel = {{10, -64, 64}, {11, 0, 64}, {12, 0, 128}, {13, -40, 40},
                                    {22, 72, 500}, {20, 0, 6},  {14, 0, 100}};
const std::vector<Range> kLeopard = {{10, 0, 15}, {11, 0, 15}, {12, 0, 15}, {13, -10, 10},
                                     {22, 1, 10},  {20, 0, 15}, {14, 0, 9}};

// The six identity strings that the simulator's images hold (both formats).
void ExpectSimulatorIdentity(const QelConfigArray& a) {
  EXPECT_EQ(a.Controller().Sn, "QS000001");
  EXPECT_EQ(a.Controller().Model, "QEL-SIM-S02");
  EXPECT_EQ(a.Controller().Desc, "Simulated controller");
  EXPECT_EQ(a.Sn, "SIM0001");
  EXPECT_EQ(a.Model, "SIM40");
  EXPECT_EQ(a.Desc, "Simulated 40-microphone array");
}

TEST(FlashLoadV2, DefaultImageLoadsIdentityTablesCameraAndRegisters) {
  Device d(QelSimFlashImageKind::Default);
  const std::vector<double> cal = CameraCalibration(23);
  SetSubblock(d.port, QEL_SIM_BLOCK_CAMERA_INFO, 4, 2, "CAMERA CAL", Doubles(cal));
  ASSERT_EQ(d.Load(), 0u);

  const QelConfigArray& a = d.config.Array();
  ExpectSimulatorIdentity(a);
  EXPECT_EQ(a.Variant, "A");
  EXPECT_EQ(a.Camera().Model, "NONE");
  EXPECT_EQ(a.Camera().Mfg, "SIM");
  EXPECT_EQ(a.Camera().Sn, "00000");
  EXPECT_EQ(a.Camera().UsbName, "SIM CAMERA");

  // Block addresses (176-185) and valid flags (192-201); V2 has no blocks
  // of its own for the controller's and array's model and description.
  const uint32_t addresses[10] = {QEL_SIM_BLOCK_QEL_INFO, 0, 0, QEL_SIM_BLOCK_CAL, QEL_SIM_BLOCK_CAL0,
                                  QEL_SIM_BLOCK_MICS, QEL_SIM_BLOCK_ARRAY_INFO, 0, 0, QEL_SIM_BLOCK_CAMERA_INFO};
  const uint32_t flags[10] = {1, 0, 0, 1, 1, 1, 1, 0, 0, 1};
  for (uint32_t i = 0; i < 10; ++i) {
    EXPECT_EQ(d.Reg(QEL_REG_FLASH_ADDR_FIRST + i), addresses[i]) << "register " << 176 + i;
    EXPECT_EQ(d.Reg(QEL_REG_FLASH_FLAGS_FIRST + i), flags[i]) << "register " << 192 + i;
  }
  EXPECT_EQ(d.Reg(QEL_REG_CAL_EN), 1u);
  EXPECT_EQ(a.Controller().FlashFormat, 2u);
  EXPECT_EQ(d.store.ConfigAreaStart(), 0xFFFF0000u);
  EXPECT_EQ(d.store.ConfigAreaBytes(), 65536u);

  // Calibration 1.0 for every microphone, each sent to the device; the
  // coordinates on a 300 mm ring (tenths of a mm, sign in bit 15).
  const QelConfigRegisters& r = d.config.Registers();
  for (uint32_t i = 0; i < kMics; ++i) EXPECT_EQ(r.CalCoeff().ElementGet(i), 0x10000u) << i;
  EXPECT_EQ(d.SentCount(QEL_REG_CAL_COEFF), kMics);
  EXPECT_EQ(d.SentCount(QEL_REG_CAL_EN), 1u);
  EXPECT_EQ(r.MicCoordX().ElementGet(0), 3000u);
  EXPECT_EQ(r.MicCoordY().ElementGet(0), 0u);
  EXPECT_EQ(r.MicCoordX().ElementGet(10), 0u);
  EXPECT_EQ(r.MicCoordY().ElementGet(10), 3000u);
  EXPECT_EQ(r.MicCoordX().ElementGet(20), 0x8000u | 3000u);

  // 23 doubles as 92 16-bit pieces, most significant first.
  for (uint32_t i = 0; i < 23; ++i) {
    const uint64_t bits = std::bit_cast<uint64_t>(cal[i]);
    for (uint32_t j = 0; j < 4; ++j)
      ASSERT_EQ(r.CameraCal().ElementGet(4 * i + j), (bits >> (48 - 16 * j)) & 0xFFFF) << i << "," << j;
  }
  const uint64_t third = std::bit_cast<uint64_t>(cal[3]);
  EXPECT_EQ(uint64_t{r.CameraCal().ElementGet(12)} << 48 | uint64_t{r.CameraCal().ElementGet(13)} << 32 |
                uint64_t{r.CameraCal().ElementGet(14)} << 16 | r.CameraCal().ElementGet(15),
            third);
  ASSERT_EQ(d.port.cameraCalibration.size(), 23u);
  EXPECT_EQ(std::bit_cast<double>(d.port.cameraCalibration[3]), cal[3]);
  ExpectRanges(d, kSpinel);  // the image's ranges

  // Every loading read names the configuration area.
  for (uint32_t region : d.port.regions) EXPECT_EQ(region, QEL_FLASH_REGION_CONFIG);
  EXPECT_EQ(d.port.regions.size(), 1u + 1u + 6u);  // format page, header, six blocks
}

TEST(FlashLoadV2, FreshDeviceRecordsReservedBlocksWithoutInstallingThem) {
  Device d(QelSimFlashImageKind::Fresh);
  ASSERT_EQ(d.Load(), 0u);
  EXPECT_EQ(d.Reg(179), QEL_SIM_BLOCK_CAL);
  EXPECT_EQ(d.Reg(180), QEL_SIM_BLOCK_CAL0);
  EXPECT_EQ(d.Reg(181), QEL_SIM_BLOCK_MICS);
  EXPECT_EQ(d.Reg(185), QEL_SIM_BLOCK_CAMERA_INFO);
  for (uint32_t flag : {195u, 196u, 197u, 201u}) EXPECT_EQ(d.Reg(flag), 0u) << flag;
  // The array serial "000" switches calibration on while none is loaded:
  // starting acquisition is refused until one is written.
  EXPECT_EQ(d.config.Array().Sn, "000");
  EXPECT_EQ(d.Reg(QEL_REG_CAL_EN), 1u);
  EXPECT_EQ(d.SentCount(QEL_REG_CAL_COEFF), 0u);
  EXPECT_EQ(d.config.Registers().CalCoeff().ElementGet(0), 0u);
  EXPECT_EQ(d.port.cameraUpdates, 0);
  EXPECT_EQ(d.config.Array().Camera().Model, "not found");
}

TEST(FlashLoad, ErasedFlashIsUnconfiguredAndLeavesTheTrace) {
  Device d(QelSimFlashImageKind::Erased);
  TraceClear();
  EXPECT_EQ(d.Load(), 0x23280200u);
  EXPECT_EQ(TracePeek(), 0x401u);
  EXPECT_EQ(d.store.ConfigAreaBytes(), 0u);
  EXPECT_EQ(d.config.Array().Controller().FlashFormat, QEL_FLASH_FORMAT_UNKNOWN);
  TraceClear();

  Device good(QelSimFlashImageKind::Default);
  ASSERT_EQ(good.Load(), 0u);
  EXPECT_EQ(TracePeek(), 0u);
}

// Damaged images: the simulator's own variants and alterations of the
// default image. Nothing set before the failing block is undone.
TEST(FlashLoadV2, DamagedImagesFailWithTheirCodes) {
  using K = QelSimFlashImageKind;
  const auto qelInfoInvalid = [](SimFlashPort& p) { PutU16(p.At(QEL_SIM_BLOCK_QEL_INFO) + 6, 0x100); };
  const auto snAsBinary = [](SimFlashPort& p) { PutU16(p.At(QEL_SIM_BLOCK_QEL_INFO + kSubblockBase), 2); };
  // A pointer placing its sub-block at 0xF00 would read past the subsector.
  const auto subblockPastEnd = [](SimFlashPort& p) {
    PutU32(p.At(QEL_SIM_BLOCK_QEL_INFO) + 256 + 32 * 2 + 28, QEL_SIM_BLOCK_QEL_INFO + 0xF00);
  };
  const struct {
    const char* what;
    K kind;
    std::function<void(SimFlashPort&)> alter;
    QelErrorCode code;
  } cases[] = {
      {"header name", K::BadHeaderName, nullptr, 0x23280200},
      {"header entry 0", K::BadHeaderEntry, nullptr, 0x23240200},
      {"short CAL", K::ShortCal, nullptr, 0x23230204},
      {"short MICS", K::ShortMics, nullptr, 0x23250204},
      {"15 camera doubles", K::CameraCal15, nullptr, 0x23250204},
      {"sub-blocks swapped", K::SwappedSubblocks, nullptr, 0x23260204},
      {"sub-block past the subsector", K::Default, subblockPastEnd, 0x23260204},
      {"sub-block type", K::Default, snAsBinary, 0x23270204},
      {"unknown range id", K::UnknownRange, nullptr, 0x23202206},
      {"no valid QEL INFO", K::Default, qelInfoInvalid, 0x23220200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Device d(c.kind);
    if (c.alter) c.alter(d.port);
    EXPECT_EQ(d.Load(), c.code);
  }

  Device mics(K::ShortMics);
  EXPECT_EQ(mics.Load(), 0x23250204u);
  EXPECT_EQ(mics.Reg(195), 1u);  // "CAL" before it stays installed
  EXPECT_EQ(mics.Reg(197), 1u);  // the block's own valid bit, not a load

  Device range(K::UnknownRange);
  const double gammaMax = range.Property(22).Maximum();
  EXPECT_EQ(range.Load(), 0x23202206u);
  EXPECT_EQ(range.Property(12).Maximum(), 128.0);     // records before the bad one apply
  EXPECT_EQ(range.Property(22).Maximum(), gammaMax);  // the ones after it do not
}

TEST(FlashLoadV2, BlockImageMustCarryTheNameItIsLoadedAs) {
  Device d(QelSimFlashImageKind::Default);
  ASSERT_EQ(d.Load(), 0u);
  std::vector<uint8_t> image(4096);
  d.port.FlashReadSubsector(QEL_SIM_BLOCK_MICS, image.data(), QEL_FLASH_REGION_CONFIG);
  EXPECT_EQ(ThrownCode([&] { d.store.LoadConfigurationSet(image.data(), "CAL", 4 * kMics, 1); }), 0x23210204u);
  EXPECT_EQ(ThrownCode([&] { d.store.LoadConfigurationSet(image.data(), "MICS", 4 * kMics, 1); }), 0u);
}

TEST(FlashLoadV2, TolerableOddities) {
  Device d(QelSimFlashImageKind::Default);
  uint8_t* header = d.port.At(QEL_SIM_BLOCK_HEADER) + 256;
  PutU32(header + 32 * 7 + 28, 0xFFFFFFFF);                              // unused entry, erased word
  std::memcpy(d.port.At(QEL_SIM_BLOCK_CAL0) + 8, "SPARE\0", 6);          // unknown block name
  uint8_t* cal = d.port.At(QEL_SIM_BLOCK_CAL);
  PutU16(cal + 2, 4 * kMics + 8);                                          // two words more than microphones
  PutU32(cal + 256 + 4 * kMics, 0x0000BEEF);
  PutU32(d.port.At(QEL_SIM_BLOCK_MICS) + 256 + 4 * 5, 0x80008000);        // negative zero, both halves
  SetSubblock(d.port, QEL_SIM_BLOCK_CAMERA_INFO, 4, 2, "CAMERA CAL", std::vector<uint8_t>(7, 0x3F));
  ASSERT_EQ(d.Load(), 0u);

  EXPECT_EQ(d.Reg(180), 0u);
  EXPECT_EQ(d.Reg(196), 0u);
  EXPECT_EQ(d.SentCount(QEL_REG_CAL_COEFF), kMics);
  EXPECT_EQ(d.config.Registers().MicCoordX().ElementGet(5), 0x8000u);
  EXPECT_EQ(d.config.Registers().MicCoordY().ElementGet(5), 0x8000u);
  EXPECT_EQ(d.port.cameraUpdates, 0);  // 7 bytes hold no double
}

// Sub-block lengths beyond the 256 data bytes and string blocks whose
// length lies outside the data area.
TEST(FlashLoadV2, LengthsBeyondTheDataAreaStayInside) {
  Device d(QelSimFlashImageKind::Default);
  uint8_t* desc = d.port.At(QEL_SIM_BLOCK_QEL_INFO + kSubblockBase * 3);
  PutU16(desc + 2, 300);
  std::memset(desc + 256, 'D', 256);
  ASSERT_EQ(d.Load(), 0u);
  EXPECT_EQ(d.config.Array().Controller().Desc, std::string(256, 'D'));

  for (uint16_t length : {0, 3841, 0xFFFF}) {
    Device s(QelSimFlashImageKind::Default);
    PutU16(s.port.At(QEL_SIM_BLOCK_CAL), 1);  // "CAL" as a string block
    PutU16(s.port.At(QEL_SIM_BLOCK_CAL) + 2, length);
    EXPECT_EQ(s.Load(), length == 0 ? 0x23230204u : 0u) << length;
  }
}

// V1: a header page listing one page per block from 0xFFF100.
constexpr uint32_t kV1Table = 0xFFFFF000 + 32;
constexpr uint32_t kV1Free = 0xFFFFFB00;  // first page after the image's blocks

void PutV1Page(SimFlashPort& port, uint32_t entry, uint32_t address, uint16_t type, std::string_view name,
               const std::string& data) {
  uint8_t* page = port.At(address);
  std::memset(page, 0, 256);
  PutBlockHeader(page, type, static_cast<uint16_t>(data.size()), 1, name);
  std::memcpy(page + 32, data.data(), std::min<size_t>(data.size(), 224));
  PutU32(port.At(kV1Table) + 4 * entry, address);
}

std::string Nul(std::string s) { return s.push_back('\0'), s; }

TEST(FlashLoadV1, ImageLoadsWithLeopardDefaults) {
  Device d(QelSimFlashImageKind::V1);
  ASSERT_EQ(d.Load(), 0u);
  const QelConfigArray& a = d.config.Array();
  ExpectSimulatorIdentity(a);
  EXPECT_EQ(a.Controller().FlashFormat, 1u);
  EXPECT_EQ(d.store.ConfigAreaStart(), 0xFFFFF000u);
  EXPECT_EQ(d.store.ConfigAreaBytes(), 4096u);
  // Pages in image order: QEL SN, MODEL, DESC, ARRAY SN, MODEL, DESC, CAL0,
  // CAL, MICS, CAMERA CAL.
  const uint32_t registers[10] = {176, 177, 178, 182, 183, 184, 180, 179, 181, 185};
  for (uint32_t i = 0; i < 10; ++i) {
    EXPECT_EQ(d.Reg(registers[i]), 0xFFFFF100u + 0x100 * i) << registers[i];
    EXPECT_EQ(d.Reg(registers[i] + 16), 1u) << registers[i] + 16;
  }
  EXPECT_EQ(d.Reg(QEL_REG_CAL_EN), 1u);
  EXPECT_EQ(d.SentCount(QEL_REG_CAL_COEFF), kMics);
  EXPECT_EQ(d.config.Registers().MicCoordX().ElementGet(0), 3000u);
  EXPECT_EQ(a.Camera().Model, "IZONE");
  EXPECT_EQ(a.Camera().Mfg, "Leopard Imaging");
  EXPECT_EQ(a.Camera().Sn, "00000");
  EXPECT_EQ(a.Camera().UsbName, "IZONE UVC 5M");
  ExpectRanges(d, kLeopard);
  EXPECT_EQ(d.port.cameraCalibration.size(), 14u);
  EXPECT_EQ(std::bit_cast<double>(d.port.cameraCalibration[2]), 320.0);
}

TEST(FlashLoadV1, ShortNamesAndLaterPages) {
  Device d(QelSimFlashImageKind::V1);
  std::memcpy(d.port.At(0xFFFFF100) + 8, "SN\0", 3);
  std::memcpy(d.port.At(0xFFFFF200) + 8, "MODEL\0", 6);
  std::memcpy(d.port.At(0xFFFFF300) + 8, "DESC\0", 5);
  PutV1Page(d.port, 11, kV1Free, 1, "QEL MODEL", Nul("LATER"));
  ASSERT_EQ(d.Load(), 0u);
  EXPECT_EQ(d.config.Array().Controller().Sn, "QS000001");
  EXPECT_EQ(d.config.Array().Controller().Model, "LATER");
  EXPECT_EQ(d.Reg(177), kV1Free);
  EXPECT_EQ(d.config.Array().Controller().Desc, "Simulated controller");
}

TEST(FlashLoadV1, CameraDefaultsFollowTheArraySerialLoadedBeforeThem) {
  QelSimFlashImageParams spinel;
  spinel.arraySerial = "A1007";
  Device s(QelSimFlashImageKind::V1, spinel);
  ASSERT_EQ(s.Load(), 0u);
  EXPECT_EQ(s.config.Array().Camera().Model, "UC80MPA");
  EXPECT_EQ(s.config.Array().Camera().Mfg, "Spinel");
  EXPECT_EQ(s.config.Array().Camera().UsbName, "USB 2.0 CAMERA");
  ExpectRanges(s, kSpinel);

  // "CAMERA CAL" listed before "ARRAY SN": the serial is not loaded yet.
  Device early(QelSimFlashImageKind::V1);
  PutV1Page(early.port, 11, kV1Free, 1, "ARRAY SN", Nul("A1007"));
  PutU32(early.port.At(kV1Table) + 4 * 4, 0);  // the image's own ARRAY SN page dropped
  ASSERT_EQ(early.Load(), 0u);
  EXPECT_EQ(early.config.Array().Sn, "A1007");
  EXPECT_EQ(early.config.Array().Camera().Mfg, "Leopard Imaging");

  QelSimFlashImageParams unset;
  unset.arraySerial = "-1";
  Device u(QelSimFlashImageKind::V1, unset);
  EXPECT_EQ(u.Load(), 0x23241010u);
}

TEST(FlashLoadV1, MissingOrDamagedPages) {
  const struct {
    const char* what;
    std::function<void(SimFlashPort&)> alter;
    QelErrorCode code;
  } cases[] = {
      {"no SN", [](SimFlashPort& p) { PutU32(p.At(kV1Table) + 4 * 1, 0xFFFFFFFF); }, 0x23210200},
      {"no MODEL", [](SimFlashPort& p) { std::memcpy(p.At(0xFFFFF200) + 8, "NOTE\0", 5); }, 0x23220200},
      {"no DESC", [](SimFlashPort& p) { PutU32(p.At(kV1Table) + 4 * 3, 0); }, 0x23230200},
      {"entry 0", [](SimFlashPort& p) { PutU32(p.At(kV1Table), 0xFFFFF100); }, 0x23240200},
      {"page outside the area", [](SimFlashPort& p) { PutU32(p.At(kV1Table) + 4 * 12, 0xFFFE0000); }, 0x23220307},
      {"string length 0",
       [](SimFlashPort& p) {
         PutU16(p.At(0xFFFFF100) + 2, 0);
         std::memset(p.At(0xFFFFF100) + 32, 'S', 224);
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Device d(QelSimFlashImageKind::V1);
    c.alter(d.port);
    EXPECT_EQ(d.Load(), c.code);
  }

  // A binary page under an identity name holds no NUL: its text ends with
  // the page (224 data bytes), and string pages of any length end inside.
  Device d(QelSimFlashImageKind::V1);
  PutV1Page(d.port, 1, 0xFFFFF100, 2, "QEL SN", std::string(224, 'N'));
  PutU16(d.port.At(0xFFFFF200) + 2, 0xFFFF);
  ASSERT_EQ(d.Load(), 0u);
  EXPECT_EQ(d.config.Array().Controller().Sn, std::string(224, 'N'));
  EXPECT_EQ(d.config.Array().Controller().Model, "QEL-SIM-S02");
}

}  // namespace
