// Flash access through the exports against the fake service serving the
// simulated device's default flash image (format 2, 40 microphones) with
// the device object's area checks: what is sent, what lands in the flash,
// and the failures that must leave it untouched.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "api/include/QelApi.h"
#include "common/config/config_collection.h"
#include "common/config/register_map.h"
#include "common/runtime/status_bits.h"
#include "service/flash/flash_block_header.h"
#include "tests/api/api_object_fixture.h"

namespace {

constexpr uint32_t kMics = 40;
constexpr uint32_t kCal = 0xFFFFD000;
constexpr uint32_t kCal0 = 0xFFFFE000;
constexpr uint32_t kMicsBlock = 0xFFFFC000;
constexpr uint32_t kCamera = 0xFFFF9000;
constexpr uint32_t kRegCal = 179;
constexpr uint32_t kNotEnough = 0x23202202;
constexpr uint32_t kTooMuch = 0x23202201;
constexpr uint32_t kUnknownBlock = 0x23202206;
constexpr uint32_t kBadCoeff = 0x23200106;
constexpr uint32_t kRange = 0x23200207;
constexpr uint32_t kInvalid = 0x23200212;

class FlashAccess : public ApiObjectFixture {
 protected:
  // Opens device 0 on the default image; the library's configuration says
  // format `format`, 40 microphones and the camera model "UC80MPA".
  void OpenOnFlash(uint32_t format = 2) {
    StartService();
    flash = service->ServeFlash();
    service->SetStatusBits(QEL_STATUS_POWER);
    QelConfigCollection config;
    config.SetNumDevices(1);
    config.SetActiveDevice(0);
    config.Device().Array().Controller().FlashFormat = format;
    config.Device().Registers().RegisterSet(QEL_REG_NUM_MICS, kMics);
    config.Device().Array().Camera().Model = "UC80MPA";
    FakeReply reply;
    reply.text = config.ToXml();
    service->Script(QelMsg::REQUEST_CONFIG, reply);
    ASSERT_EQ(QelOpen(), 0u);
    ASSERT_EQ(Copy(QEL_REG_NUM_MICS), kMics);
  }
  size_t Mark() const { return service->RequestCount(); }
  // Requests of one code after the mark.
  std::vector<FakeRequest> Since(size_t mark, uint32_t code) const {
    std::vector<FakeRequest> found;
    const std::vector<FakeRequest> all = service->Requests();
    for (size_t i = mark; i < all.size(); ++i) {
      if (all[i].record.message == code) found.push_back(all[i]);
    }
    return found;
  }
  // The REG_WRITEs of one register after the mark, their values in order.
  std::vector<uint32_t> Writes(size_t mark, uint32_t reg) const {
    std::vector<uint32_t> values;
    for (const FakeRequest& r : Since(mark, QelMsg::REG_WRITE)) {
      if (r.record.param1 == reg) values.push_back(r.record.param2);
    }
    return values;
  }
  // A sub-block of the camera block as the flash holds it: header and data.
  TQelBlockHeader Subblock(const char* name, std::vector<uint8_t>* data) const {
    const std::vector<uint8_t> image = flash->Subsector(kCamera);
    for (uint32_t i = 0; i < QEL_FLASH_V2_ENTRIES; ++i) {
      const TQelBlockPtr entry = QelBlockPtrAt(image.data() + QEL_FLASH_V2_DATA_OFFSET + i * sizeof(TQelBlockPtr));
      if (QelBlockName(entry.Name) != name) continue;
      const uint8_t* sub = image.data() + (entry.Address & 0xFFF);
      const TQelBlockHeader header = QelBlockHeaderAt(sub);
      data->assign(sub + QEL_FLASH_SUBBLOCK_DATA_OFFSET, sub + QEL_FLASH_SUBBLOCK_DATA_OFFSET + header.Length);
      return header;
    }
    ADD_FAILURE() << "no sub-block " << name;
    return {};
  }

  std::shared_ptr<FakeFlash> flash;
};

std::vector<double> Coefficients(uint32_t n) {
  std::vector<double> c(n);
  for (uint32_t i = 0; i < n; ++i) c[i] = 0.5 + i / 64.0;  // exact in 16 fraction bits
  return c;
}

// Writing the calibration in use reads "CAL", keeps its header but for
// Length and the valid flag, pads with zeros, installs every microphone's
// word into register 69 and sets register 195; reading gives the values back.
TEST_F(FlashAccess, CalibrationRoundTrip) {
  OpenOnFlash();
  const std::vector<uint8_t> before = flash->Subsector(kCal);
  std::vector<double> coeffs = Coefficients(kMics);
  uint32_t written = 0;
  size_t mark = Mark();
  ASSERT_EQ(Qel00000010(coeffs.data(), kMics, &written), 0u);
  EXPECT_EQ(written, kMics);

  const std::vector<FakeRequest> reads = Since(mark, QelMsg::FLASH_READ);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].record.param1, kCal);
  EXPECT_EQ(reads[0].record.param2, QEL_FLASH_REGION_CONFIG);
  const std::vector<FakeRequest> writes = Since(mark, QelMsg::FLASH_WRITE);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].record.param1, kCal);
  EXPECT_EQ(writes[0].record.param2, QEL_FLASH_REGION_CONFIG);
  const std::vector<uint8_t>& image = writes[0].payload;
  ASSERT_EQ(image.size(), QEL_FLASH_SUBSECTOR_BYTES);
  TQelBlockHeader expected = QelBlockHeaderAt(before.data());
  expected.Length = kMics * 4;
  expected.Flags |= QEL_BLOCK_FLAG_VALID;
  EXPECT_EQ(std::memcmp(image.data(), &expected, sizeof expected), 0);
  EXPECT_TRUE(std::equal(image.begin() + 32, image.begin() + 256, before.begin() + 32));
  std::vector<uint32_t> expectedWrites;
  for (uint32_t i = 0; i < kMics; ++i) {
    const uint32_t word = static_cast<uint32_t>(coeffs[i] * 65536);
    EXPECT_EQ(QelFlashRecordAt<uint32_t>(image.data() + 256 + 4 * i), word) << i;
    expectedWrites.push_back(i << 18 | word);
  }
  EXPECT_TRUE(std::all_of(image.begin() + 256 + 4 * kMics, image.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(Writes(mark, QEL_REG_CAL_COEFF), expectedWrites);
  EXPECT_EQ(Writes(mark, 195), std::vector<uint32_t>{1});

  // Reading back: all 40, only 10, and no more than the block holds.
  for (const uint32_t n : {kMics, 10u, 64u}) {
    std::vector<double> back(n, -1);
    uint32_t read = 0;
    ASSERT_EQ(Qel00000013(back.data(), n, &read), 0u) << n;
    ASSERT_EQ(read, std::min(n, kMics)) << n;
    for (uint32_t i = 0; i < read; ++i) EXPECT_EQ(back[i], coeffs[i]) << i;
  }

  // The factory calibration goes to "CAL0", then "CAL", then is installed.
  std::vector<double> factory(kMics, 1.25);
  mark = Mark();
  ASSERT_EQ(Qel00000110(factory.data(), kMics, &written), 0u);
  EXPECT_EQ(written, kMics);
  std::vector<uint32_t> order;
  for (const FakeRequest& r : Since(mark, QelMsg::FLASH_WRITE)) order.push_back(r.record.param1);
  EXPECT_EQ(order, (std::vector<uint32_t>{kCal0, kCal}));
  EXPECT_EQ(Writes(mark, QEL_REG_CAL_COEFF).size(), kMics);
  std::vector<double> back(kMics);
  uint32_t read = 0;
  ASSERT_EQ(Qel00000112(back.data(), kMics, &read), 0u);
  EXPECT_EQ(back, factory);
}

// Coefficients out of range, NaN included, are refused before anything is
// sent; too few for the microphones are stored, then refused uninstalled.
TEST_F(FlashAccess, CalibrationErrors) {
  OpenOnFlash();
  const std::vector<uint8_t> before = flash->Subsector(kCal);
  struct Case {
    double bad;
    const char* name;
  };
  const Case cases[] = {{1.5, "1.5"}, {0.4999, "0.4999"}, {std::numeric_limits<double>::quiet_NaN(), "NaN"}};
  for (const Case& c : cases) {
    std::vector<double> coeffs = Coefficients(kMics);
    coeffs[7] = c.bad;
    uint32_t written = 99;
    const size_t mark = Mark();
    EXPECT_EQ(Qel00000010(coeffs.data(), kMics, &written), kBadCoeff) << c.name;
    EXPECT_EQ(written, 0u) << c.name;
    EXPECT_EQ(Mark(), mark) << c.name;
  }
  EXPECT_EQ(flash->Subsector(kCal), before);

  std::vector<double> short39 = Coefficients(kMics - 1);
  uint32_t written = 0;
  const size_t mark = Mark();
  EXPECT_EQ(Qel00000010(short39.data(), kMics - 1, &written), kNotEnough);
  EXPECT_EQ(Since(mark, QelMsg::FLASH_WRITE).size(), 1u);
  EXPECT_TRUE(Writes(mark, QEL_REG_CAL_COEFF).empty());
  EXPECT_EQ(QelFlashRecordAt<uint16_t>(flash->Subsector(kCal).data() + 2), (kMics - 1) * 4);
}

// How the calibration block is found: a reserved, never written "CAL"
// (0xFF data) reads as invalid coefficients; address 0 is an unknown
// block; a register the service reports not valid cannot be read.
TEST_F(FlashAccess, LocatingTheBlock) {
  OpenOnFlash();
  std::vector<double> coeffs(kMics);
  uint32_t n = 0;

  TQelBlockHeader fresh = QelBlockHeaderAt(flash->Subsector(kCal).data());
  fresh.Length = 0;
  fresh.Flags = QEL_BLOCK_FLAG_V2;
  std::vector<uint8_t> reserved(QEL_FLASH_SUBSECTOR_BYTES, 0xFF);
  std::memcpy(reserved.data(), &fresh, sizeof fresh);
  std::fill(reserved.begin() + sizeof fresh, reserved.begin() + 256, 0);
  flash->Patch(kCal, reserved.data(), reserved.size());
  EXPECT_EQ(Qel00000013(coeffs.data(), kMics, &n), kBadCoeff);

  service->SetRegister(kRegCal, 0);
  EXPECT_EQ(Qel00000013(coeffs.data(), kMics, &n), kUnknownBlock);
  EXPECT_EQ(Qel00000010(coeffs.data(), kMics, &n), kBadCoeff);  // zeros: refused before the block
  std::vector<double> good = Coefficients(kMics);
  EXPECT_EQ(Qel00000010(good.data(), kMics, &n), kUnknownBlock);

  service->SetRegister(kRegCal, QEL_REG_UNSET);
  EXPECT_EQ(Qel00000013(coeffs.data(), kMics, &n), 0x23200304u);
}

// A format 1 configuration takes no block writes and no factory restore.
TEST_F(FlashAccess, FormatOneRefusesWrites) {
  OpenOnFlash(1);
  std::vector<double> coeffs = Coefficients(kMics);
  std::vector<float> xy(kMics, 1.0f);
  std::vector<uint64_t> camera(14);
  uint32_t n = 0;
  const size_t mark = Mark();
  EXPECT_EQ(Qel00000010(coeffs.data(), kMics, &n), 0x2320020Eu);
  EXPECT_EQ(Qel00000106(xy.data(), xy.data(), kMics, &n), 0x2320020Eu);
  EXPECT_EQ(Qel00000115(camera.data(), 14, &n), 0x2320020Eu);
  EXPECT_EQ(Qel00000012(), 0x2320020Eu);
  EXPECT_TRUE(Since(mark, QelMsg::FLASH_WRITE).empty());
  EXPECT_TRUE(Since(mark, QelMsg::RESTORE_FACTORY_CAL).empty());
  uint32_t format = 0;
  EXPECT_EQ(Qel00000201(&format), 0u);
  EXPECT_EQ(format, 1u);
}

// Coordinates: sign and magnitude of 10 x, rounded half away from zero;
// values the 15 bits cannot hold are refused, not wrapped.
TEST_F(FlashAccess, Coordinates) {
  OpenOnFlash();
  struct Case {
    float x;
    uint32_t half;
    float back;
  };
  const Case cases[] = {{1.25f, 0x000D, 1.3f}, {-2.25f, 0x8017, -2.3f}, {-0.04f, 0x8000, 0.0f}, {3276.6f, 0x7FFE, 3276.6f}};
  std::vector<float> x(kMics, 0.0f), y(kMics, 0.0f);
  for (size_t i = 0; i < std::size(cases); ++i) {
    x[i] = cases[i].x;
    y[i] = -cases[i].x;
  }
  uint32_t written = 0;
  size_t mark = Mark();
  ASSERT_EQ(Qel00000106(x.data(), y.data(), kMics, &written), 0u);
  EXPECT_EQ(written, kMics);
  const std::vector<FakeRequest> writes = Since(mark, QelMsg::FLASH_WRITE);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].record.param1, kMicsBlock);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const uint32_t word = QelFlashRecordAt<uint32_t>(writes[0].payload.data() + 256 + 4 * i);
    EXPECT_EQ(word >> 16, cases[i].half) << cases[i].x;
    const uint32_t negated = cases[i].half == 0x8000 ? 0 : cases[i].half ^ 0x8000;
    EXPECT_EQ(word & 0xFFFF, negated) << cases[i].x;
  }

  std::vector<float> bx(kMics), by(kMics);
  uint32_t xN = 0, yN = 0;
  ASSERT_EQ(QelGetMicrophoneCoordinates(bx.data(), by.data(), kMics, kMics, &xN, &yN), 0u);
  ASSERT_EQ(xN, kMics);
  EXPECT_EQ(yN, kMics);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_FLOAT_EQ(bx[i], cases[i].back) << cases[i].x;
    EXPECT_FLOAT_EQ(by[i], -cases[i].back) << cases[i].x;
  }
  ASSERT_EQ(QelGetMicrophoneCoordinates(bx.data(), by.data(), 10, 10, &xN, &yN), 0u);
  EXPECT_EQ(xN, 10u);
  EXPECT_EQ(QelGetMicrophoneCoordinates(bx.data(), by.data(), 10, 11, &xN, &yN), kRange);

  // Refused before anything is written.
  const std::vector<uint8_t> stored = flash->Subsector(kMicsBlock);
  for (const float bad : {4000.0f, -3276.75f, std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN()}) {
    std::vector<float> bx2(kMics, 0.0f);
    bx2[3] = bad;
    mark = Mark();
    EXPECT_EQ(Qel00000106(bx2.data(), y.data(), kMics, &written), kRange) << bad;
    EXPECT_EQ(Qel00000106(y.data(), bx2.data(), kMics, &written), kRange) << bad;
    EXPECT_TRUE(Since(mark, QelMsg::FLASH_WRITE).empty()) << bad;
  }
  std::vector<float> many(961, 0.0f);
  EXPECT_EQ(Qel00000106(many.data(), many.data(), 961, &written), kTooMuch);
  EXPECT_EQ(flash->Subsector(kMicsBlock), stored);
}

// Camera calibration: a 112-byte "CAMERA CAL" sub-block, four 16-bit
// pieces per value into register 165 (most significant first), then 201.
TEST_F(FlashAccess, CameraCalibration) {
  OpenOnFlash();
  std::vector<uint64_t> values(23);
  for (uint32_t i = 0; i < values.size(); ++i) values[i] = 0x0123456789ABCDEFull + i * 0x1111111111111111ull;
  uint32_t written = 0;
  EXPECT_EQ(Qel00000115(values.data(), 15, &written), kRange);

  const size_t mark = Mark();
  ASSERT_EQ(Qel00000115(values.data(), 14, &written), 0u);
  EXPECT_EQ(written, 14u);
  std::vector<uint8_t> data;
  const TQelBlockHeader header = Subblock("CAMERA CAL", &data);
  EXPECT_EQ(header.Length, 112u);
  EXPECT_EQ(header.Flags & QEL_BLOCK_FLAG_VALID, QEL_BLOCK_FLAG_VALID);
  ASSERT_EQ(data.size(), 112u);
  EXPECT_EQ(std::memcmp(data.data(), values.data(), 112), 0);
  std::vector<uint32_t> pieces;
  for (uint32_t i = 0; i < 14; ++i) {
    for (uint32_t j = 0; j < 4; ++j) pieces.push_back((4 * i + j) << 18 | ((values[i] >> (48 - 16 * j)) & 0xFFFF));
  }
  EXPECT_EQ(Writes(mark, QEL_REG_CAMERA_CAL_COEFF), pieces);
  EXPECT_EQ(Writes(mark, 201), std::vector<uint32_t>{1});

  std::vector<double> back(30);
  uint32_t read = 0;
  ASSERT_EQ(Qel00000116(back.data(), 30, &read), 0u);
  EXPECT_EQ(read, 14u);
  EXPECT_EQ(std::memcmp(back.data(), values.data(), 112), 0);
}

// Camera identity and ranges go into the camera block's sub-blocks; the
// queries answer from the configuration of the last open.
TEST_F(FlashAccess, CameraIdentityAndRanges) {
  OpenOnFlash();
  char model[4], maker[4], serial[4], usb[4];
  ASSERT_EQ(Qel00000225(model, maker, serial, usb, 4), 0u);
  EXPECT_STREQ(model, "UC8");
  uint16_t ids[7];
  float lo[7], hi[7];
  uint32_t count = 99;
  ASSERT_EQ(Qel00000224(3, &count, ids, lo, hi), 0u);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ((std::vector<uint16_t>{ids[0], ids[1], ids[2]}), (std::vector<uint16_t>{10, 11, 12}));
  ASSERT_EQ(Qel00000224(0, &count, ids, lo, hi), 0u);
  EXPECT_EQ(count, 0u);

  const size_t mark = Mark();
  ASSERT_EQ(Qel00000222("M1", "Maker", "SN42", "USB CAM"), 0u);
  EXPECT_EQ(Since(mark, QelMsg::FLASH_WRITE).size(), 4u);
  const std::pair<const char*, std::string> strings[] = {
      {"CAMERA MODEL", "M1"}, {"CAMERA MFG", "Maker"}, {"CAMERA SN", "SN42"}, {"CAMERA USB_NAME", "USB CAM"}};
  for (const auto& [name, text] : strings) {
    std::vector<uint8_t> data;
    Subblock(name, &data);
    EXPECT_EQ(std::string(data.begin(), data.end()), text) << name;
  }

  std::vector<uint16_t> rangeIds(22, 10);
  std::vector<float> mins(22, 1.0f), maxs(22, 2.0f);
  const size_t before = Mark();
  EXPECT_EQ(Qel00000223(22, rangeIds.data(), mins.data(), maxs.data()), kTooMuch);
  EXPECT_TRUE(Since(before, QelMsg::FLASH_WRITE).empty());
  ASSERT_EQ(Qel00000223(2, rangeIds.data(), mins.data(), maxs.data()), 0u);
  std::vector<uint8_t> ranges;
  Subblock("CAMERA RANGES", &ranges);
  ASSERT_EQ(ranges.size(), 24u);
  EXPECT_EQ(QelFlashRecordAt<uint16_t>(ranges.data() + 12), 10u);
  EXPECT_EQ(QelFlashRecordAt<float>(ranges.data() + 20), 2.0f);
}

// Lengths and offsets read from the device are bounded: a pointer table
// longer than its 256 bytes, or a sub-block not wholly inside the
// subsector, fails without a write (under ASan: without a stray access).
TEST_F(FlashAccess, CorruptCompoundBlock) {
  OpenOnFlash();
  const std::vector<uint8_t> good = flash->Subsector(kCamera);
  struct Case {
    const char* name;
    uint32_t at;  // offset in the subsector
    std::vector<uint8_t> bytes;
  };
  const uint16_t huge = 0xFFFF;
  std::vector<uint8_t> length(2);
  std::memcpy(length.data(), &huge, 2);
  // "CAMERA CAL" is entry 4 of the table; its Address at entry offset 28.
  const uint32_t calAddress = 256 + 4 * 32 + 28;
  auto address = [](uint32_t a) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &a, 4);
    return b;
  };
  const Case cases[] = {
      {"Length 0xFFFF", 2, length},
      {"offset 0xF80", calAddress, address(kCamera | 0xF80)},
      {"offset 0x080", calAddress, address(kCamera | 0x080)},
  };
  for (const Case& c : cases) {
    flash->Patch(kCamera, good.data(), good.size());
    flash->Patch(kCamera + c.at, c.bytes.data(), c.bytes.size());
    std::vector<uint64_t> values(14, 0x3FF0000000000000ull);
    std::vector<double> back(14);
    uint32_t n = 0;
    const size_t mark = Mark();
    EXPECT_EQ(Qel00000115(values.data(), 14, &n), kUnknownBlock) << c.name;
    EXPECT_EQ(Qel00000040(), 0x23212206u) << c.name;
    EXPECT_EQ(Qel00000116(back.data(), 14, &n), kUnknownBlock) << c.name;
    EXPECT_TRUE(Since(mark, QelMsg::FLASH_WRITE).empty()) << c.name;
  }
}

// A compound block holds (Length - 256) / 512 pointer entries, none below
// 768: with "CAMERA CAL" moved to entry `entry`, the Length decides whether
// reading and writing the camera calibration find it.
TEST_F(FlashAccess, CompoundBlockEntriesFollowTheLength) {
  OpenOnFlash();
  const std::vector<uint8_t> good = flash->Subsector(kCamera);
  // "CAMERA CAL" is entry 4 of the block's pointer table.
  const uint32_t table = QEL_FLASH_V2_DATA_OFFSET;
  const uint32_t entryBytes = sizeof(TQelBlockPtr);
  const uint8_t* cal = good.data() + table + 4 * entryBytes;
  ASSERT_EQ(QelBlockName(QelBlockPtrAt(cal).Name), "CAMERA CAL");
  struct Case {
    uint16_t length;
    uint32_t entry;
    bool found;
  };
  const Case cases[] = {
      {767, 0, false},   // below one whole sub-block: no entries
      {768, 0, true},    // one sub-block
      {1279, 1, false},  // still one entry: entry 1 is not part of the table
      {1280, 1, true},   // two
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> image = good;
    std::memcpy(image.data() + table + c.entry * entryBytes, cal, entryBytes);
    std::memcpy(image.data() + offsetof(TQelBlockHeader, Length), &c.length, sizeof c.length);
    flash->Patch(kCamera, image.data(), image.size());

    std::vector<uint64_t> values(14);
    for (uint32_t i = 0; i < values.size(); ++i) values[i] = 0x3FF0000000000000ull + c.length + i;
    std::vector<double> back(14);
    uint32_t written = 0, read = 0;
    const size_t mark = Mark();
    if (!c.found) {
      EXPECT_EQ(Qel00000116(back.data(), 14, &read), kUnknownBlock) << c.length;
      EXPECT_EQ(Qel00000115(values.data(), 14, &written), kUnknownBlock) << c.length;
      EXPECT_TRUE(Since(mark, QelMsg::FLASH_WRITE).empty()) << c.length;
      continue;
    }
    ASSERT_EQ(Qel00000115(values.data(), 14, &written), 0u) << c.length;
    EXPECT_EQ(written, 14u) << c.length;
    ASSERT_EQ(Qel00000116(back.data(), 14, &read), 0u) << c.length;
    EXPECT_EQ(read, 14u) << c.length;
    EXPECT_EQ(std::memcmp(back.data(), values.data(), 14 * sizeof(uint64_t)), 0) << c.length;
  }
}

// The OEM and general-purpose areas: each export reaches its subsector
// with its region; a wrong selector or a short buffer is refused.
TEST_F(FlashAccess, OemAreas) {
  OpenOnFlash();
  using Oem = uint32_t (*)(uint32_t, uint8_t*, uint32_t, uint32_t*);
  struct Case {
    const char* name;
    Oem call;
    uint32_t selector;
    uint32_t code;
    uint32_t address;
    uint32_t region;
  };
  const Case cases[] = {
      {"GP read", [](uint32_t, uint8_t* b, uint32_t s, uint32_t* n) { return Qel00000081(b, s, n); },
       QEL_OEM_SELECTOR_AREA0, QelMsg::FLASH_READ, 0xFFFE0000, 4},
      {"GP write", [](uint32_t, uint8_t* b, uint32_t s, uint32_t* n) { return Qel00000080(b, s, n); },
       QEL_OEM_SELECTOR_AREA0, QelMsg::FLASH_WRITE, 0xFFFE0000, 4},
      {"OEM1 read", Qel00003202, QEL_OEM_SELECTOR_AREA1, QelMsg::FLASH_READ, 0xFFFE1000, 2},
      {"OEM2 read", Qel00003201, QEL_OEM_SELECTOR_AREA2, QelMsg::FLASH_READ, 0xFFFE2000, 2},
      {"OEM1 write", Qel00003102, QEL_OEM_SELECTOR_AREA1, QelMsg::FLASH_WRITE, 0xFFFE1000, 2},
      {"OEM2 write", Qel00003101, QEL_OEM_SELECTOR_AREA2, QelMsg::FLASH_WRITE, 0xFFFE2000, 2},
  };
  std::vector<uint8_t> buffer(QEL_FLASH_SUBSECTOR_BYTES, 0x5A);
  for (const Case& c : cases) {
    uint32_t n = 0;
    size_t mark = Mark();
    ASSERT_EQ(c.call(c.selector, buffer.data(), QEL_FLASH_SUBSECTOR_BYTES, &n), 0u) << c.name;
    EXPECT_EQ(n, QEL_FLASH_SUBSECTOR_BYTES) << c.name;
    const std::vector<FakeRequest> sent = Since(mark, c.code);
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(sent[0].record.param1, c.address) << c.name;
    EXPECT_EQ(sent[0].record.param2, c.region) << c.name;
    mark = Mark();
    EXPECT_EQ(c.call(c.selector, buffer.data(), QEL_FLASH_SUBSECTOR_BYTES - 1, &n), kRange) << c.name;
    if (c.selector != QEL_OEM_SELECTOR_AREA0) {
      EXPECT_EQ(c.call(c.selector ^ 3, buffer.data(), QEL_FLASH_SUBSECTOR_BYTES, &n), kInvalid) << c.name;
    }
    EXPECT_EQ(Mark(), mark) << c.name;
  }
  // What was written is read back; the GP area holds the last write.
  std::vector<uint8_t> back(QEL_FLASH_SUBSECTOR_BYTES);
  uint32_t n = 0;
  ASSERT_EQ(Qel00000081(back.data(), back.size(), &n), 0u);
  EXPECT_EQ(back, buffer);
}

// Raw subsector reads: the service's area checks decide.
TEST_F(FlashAccess, SubsectorReads) {
  OpenOnFlash();
  std::vector<uint8_t> buffer(QEL_FLASH_SUBSECTOR_BYTES);
  ASSERT_EQ(Qel00000240(kCal + 0x123, buffer.data()), 0u);
  EXPECT_EQ(buffer, flash->Subsector(kCal));
  EXPECT_NE(Qel00000240(0xFFFE1000, buffer.data()), 0u);  // OEM address: not configuration
  EXPECT_EQ(Qel00000250(0xFFFE1000, buffer.data()), 0u);
  EXPECT_NE(Qel00000250(0x00010000, buffer.data()), 0u);  // program area
  EXPECT_EQ(Qel00000240(kCal, nullptr), 0x23200210u);
}

// Erasing the configuration area needs the published confirmation value
// and goes down from the top subsector.
TEST_F(FlashAccess, EraseConfiguration) {
  OpenOnFlash();
  size_t mark = Mark();
  EXPECT_EQ(Qel00000023(QEL_FLASH_ERASE_CONFIRM + 1), kInvalid);
  EXPECT_EQ(Mark(), mark);
  ASSERT_EQ(Qel00000023(QEL_FLASH_ERASE_CONFIRM), 0u);
  const std::vector<FakeRequest> erases = Since(mark, QelMsg::FLASH_ERASE);
  ASSERT_EQ(erases.size(), 16u);
  for (uint32_t i = 0; i < 16; ++i) {
    EXPECT_EQ(erases[i].record.param1, 0xFFFFF000 - i * 0x1000) << i;
    EXPECT_EQ(erases[i].record.param2, QEL_FLASH_REGION_CONFIG) << i;
  }
  const std::vector<uint8_t> header = flash->Subsector(QEL_FLASH_HEADER_ADDRESS);
  EXPECT_TRUE(std::all_of(header.begin(), header.end(), [](uint8_t b) { return b == 0xFF; }));
}

// Initialisation: strings up to 255 bytes are sent whole, longer ones are
// refused before sending; the device is closed after the request, also
// after a failed one, whose code is returned.
TEST_F(FlashAccess, Initialisation) {
  OpenOnFlash();
  ASSERT_EQ(QelClose(), 0u);
  const std::string longest(255, 'M');
  size_t mark = Mark();
  ASSERT_EQ(Qel00000100(longest.c_str(), "SN1", "Desc"), 0u);
  std::vector<FakeRequest> init = Since(mark, QelMsg::QEL_INIT);
  ASSERT_EQ(init.size(), 1u);
  ASSERT_EQ(init[0].payload.size(), QEL_INIT_PAYLOAD_BYTES);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(init[0].payload.data())), longest);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(init[0].payload.data() + 256)), "SN1");
  EXPECT_EQ(CodesSince(mark).back(), QelMsg::CLOSE);

  const std::string tooLong(256, 'M');
  mark = Mark();
  EXPECT_EQ(Qel00000100("Model", tooLong.c_str(), "Desc"), kRange);
  EXPECT_EQ(Qel00000101("Model", "SN", "Desc", tooLong.c_str()), kRange);
  EXPECT_EQ(Mark(), mark);

  FakeReply refused;
  refused.error = 0x23201005;
  service->Script(QelMsg::QEL_INIT, refused);
  service->Script(QelMsg::ARRAY_INIT, refused);
  for (const uint32_t code : {QelMsg::QEL_INIT, QelMsg::ARRAY_INIT}) {
    mark = Mark();
    const uint32_t result = code == QelMsg::QEL_INIT ? Qel00000100("Model", "SN", "Desc")
                                                     : Qel00000101("Model", "SN", "Desc", "A");
    EXPECT_EQ(result, 0x23201005u) << code;
    EXPECT_EQ(CodesSince(mark), (std::vector<uint32_t>{code, QelMsg::CLOSE})) << code;
  }
}

}  // namespace
