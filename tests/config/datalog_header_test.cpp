// The data-log file header against its golden images, under a fixed clock
// and time zone.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

#include "common/config/datalog_header.h"
#include "common/config/qel_config.h"
#include "tests/config/xml_fixtures.h"
#include "tests/support/temp_root.h"
#include "tests/support/thrown_code.h"

namespace {

constexpr QelErrorCode kUnableToOpenLogfile = 0x23200423;

// Sets the process's time zone for one test and restores it afterwards.
class TimeZone {
 public:
  explicit TimeZone(const char* tz) {
    const char* old = std::getenv("TZ");
    mHadOld = old != nullptr;
    if (mHadOld) mOld = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~TimeZone() {
    if (mHadOld) {
      setenv("TZ", mOld.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

 private:
  bool mHadOld = false;
  std::string mOld;
};

// What Write puts into a file, after the given bytes already in it.
std::string Written(QelDatalogFileHeader& header, std::time_t now, const std::string& before = "") {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* file = open_memstream(&buffer, &size);
  if (file == nullptr) {
    ADD_FAILURE() << "no memory stream";
    return "";
  }
  std::fwrite(before.data(), 1, before.size(), file);
  header.Write(file, now);
  std::fclose(file);
  std::string bytes(buffer, size);
  std::free(buffer);
  return bytes;
}

uint32_t Word(const std::string& image, size_t offset) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<uint8_t>(image[offset + i])) << (8 * i);
  return value;
}

// The byte ranges that no field uses.
void ExpectReservedZero(const std::string& image) {
  const std::pair<size_t, size_t> ranges[] = {{12, 31},   {41, 47},   {62, 71},   {96, 127},
                                              {136, 159}, {172, 191}, {200, 223}, {240, 511}};
  for (const auto& [first, last] : ranges) {
    for (size_t i = first; i <= last; ++i) ASSERT_EQ(image[i], '\0') << "byte " << i;
  }
}

constexpr std::time_t kFeb3At140509Utc1 = 1675429509;  // 2023-02-03 14:05:09 at UTC+1
constexpr std::time_t kJuly3At1200Utc = 1688385600;    // 2023-07-03 12:00:00 UTC

TEST(DatalogHeader, GoldenImages) {
  const std::string path256 = "/data/" + std::string(243, 'p') + "_FD.log";
  const std::string xml300 = "/data/" + std::string(290, 'x') + ".xml";
  const struct {
    const char* golden;
    const char* tz;
    std::time_t now;
    std::function<void(QelConfigRegisters&)> setup;
    uint32_t logId;
    std::string path;
    std::string xmlName;
  } cases[] = {
      {"td_header.bin", "<+01>-1", kFeb3At140509Utc1, [](QelConfigRegisters&) {}, QEL_LOG_ID_TD,
       "/data/230203_140509/230203_140509_TD.log", "230203_140509.xml"},
      {"image_header.bin", "CET-1CEST,M3.5.0,M10.5.0/3", kJuly3At1200Utc,
       [](QelConfigRegisters& r) {
         const std::pair<uint32_t, uint32_t> values[] = {
             {QEL_REG_VHDL_VER, 0x00030205}, {QEL_REG_LAST_MIC, 63},   {QEL_REG_SAMPLE_RATE, 25000},
             {QEL_REG_BLOCKSIZE, 1024},      {QEL_REG_FRAME_ORDER, 1}, {QEL_REG_SKIP, 2},
             {QEL_REG_TAKE, 3},              {QEL_REG_FFT_OVERLAP, 1}, {QEL_REG_FFT_WINDOW, 3},
             {QEL_REG_IMAGE_FORMAT, 2},      {QEL_REG_NFRAMES, 5},     {QEL_REG_MAX_IMAGE, 123456},
         };
         for (const auto& [reg, value] : values) r.RegisterSet(reg, value);
       },
       QEL_LOG_ID_IMAGE, "/data/230703_140000_IMAGE.bin", "230703_140000.xml"},
      // A path of exactly 256 bytes fills its field without a NUL; a name of
      // 300 bytes is not stored.
      {"fd_long_texts_header.bin", "<-05>5", 1700000000, [](QelConfigRegisters&) {}, QEL_LOG_ID_FD, path256, xml300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    TimeZone zone(c.tz);
    QelConfig config;
    c.setup(config.Registers());
    QelDatalogFileHeader header(config);
    header.SetXmlName(c.xmlName);
    header.InitializeFile(c.logId, c.path);
    const std::string image = Written(header, c.now);
    EXPECT_TRUE(SameBytes(image, ReadGolden(c.golden)));
    ExpectReservedZero(image);
  }
}

TEST(DatalogHeader, TimeZones) {
  const struct {
    const char* tz;
    std::time_t now;
    uint8_t hour;
    int8_t offset;
    uint8_t daylight;
  } cases[] = {
      {"<+01>-1", kFeb3At140509Utc1, 14, 1, 0},
      {"<+10>-10", 1675436400, 1, 10, 0},  // 01:00 local, 15:00 UTC the day before
      {"<-05>5", kFeb3At140509Utc1, 8, -5, 0},
      {"<-05>5", 1675436400 + 11 * 3600, 21, -5, 0},  // UTC already on the next day
      {"<+12>-12", kFeb3At140509Utc1, 1, -12, 0},    // only -12 to 11 fit
      {"<+13>-13", kFeb3At140509Utc1, 2, -11, 0},
      {"CET-1CEST,M3.5.0,M10.5.0/3", kJuly3At1200Utc, 14, 2, 1},
      {"CET-1CEST,M3.5.0,M10.5.0/3", kFeb3At140509Utc1, 14, 1, 0},
      // Whole hours only: the difference of the hours, whatever the minutes.
      {"<+0530>-5:30", kJuly3At1200Utc, 17, 5, 0},
      {"<+0530>-5:30", kJuly3At1200Utc + 45 * 60, 18, 6, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " at " + std::to_string(c.now));
    TimeZone zone(c.tz);
    QelConfig config;
    QelDatalogFileHeader header(config);
    const std::string image = Written(header, c.now);
    ASSERT_EQ(image.size(), QEL_DATALOG_HEADER_SIZE);
    EXPECT_EQ(static_cast<uint8_t>(image[36]), c.hour);
    EXPECT_EQ(static_cast<int8_t>(image[39]), c.offset);
    EXPECT_EQ(static_cast<uint8_t>(image[40]), c.daylight);
    ExpectReservedZero(image);
  }
}

TEST(DatalogHeader, FieldsAndTexts) {
  TimeZone zone("UTC0");
  QelConfig config;
  QelDatalogFileHeader header(config);
  const struct {
    uint32_t logId;
    std::string tag;
  } types[] = {{QEL_LOG_ID_TD, "_ORVMIC"}, {QEL_LOG_ID_FD, "_ORVFFT"}, {QEL_LOG_ID_IMAGE, "_ORVIMG"}, {4, ""}, {0, ""}};
  for (const auto& t : types) {
    SCOPED_TRACE(t.logId);
    header.InitializeFile(t.logId, "a.log");
    const std::string image = Written(header, 0);
    EXPECT_EQ(image.substr(128, 8), t.tag + std::string(8 - t.tag.size(), '\0'));
  }

  // Registers are taken when the header is built (or loaded again).
  config.Registers().RegisterSet(QEL_REG_SAMPLE_RATE, 25000);
  EXPECT_EQ(Word(Written(header, 0), 88), 50000u);
  header.Load(config);
  EXPECT_EQ(Word(Written(header, 0), 88), 25000u);

  // A text too long for its field leaves it zero, also over an earlier one.
  header.SetXmlName("first.xml");
  EXPECT_EQ(Written(header, 0).substr(768, 10), std::string("first.xml\0", 10));
  header.SetXmlName(std::string(257, 'x'));
  EXPECT_EQ(Written(header, 0).substr(768), std::string(256, '\0'));

  // The header goes where the file stands.
  const std::string image = Written(header, 0, "abc");
  ASSERT_EQ(image.size(), 3 + QEL_DATALOG_HEADER_SIZE);
  EXPECT_EQ(image.substr(3, 8), std::string("ORVFILE\0", 8));
}

TEST(DatalogHeader, WriteFailures) {
  QelConfig config;
  QelDatalogFileHeader header(config);
  EXPECT_EQ(ThrownCode([&] { header.Write(nullptr); }), 0u);

  TempRoot root;
  const std::string path = root.Path() + "/read_only.log";
  std::FILE* create = std::fopen(path.c_str(), "wb");
  ASSERT_NE(create, nullptr);
  std::fclose(create);
  std::FILE* readOnly = std::fopen(path.c_str(), "rb");
  ASSERT_NE(readOnly, nullptr);
  EXPECT_EQ(ThrownCode([&] { header.Write(readOnly); }), kUnableToOpenLogfile);
  std::fclose(readOnly);

  // A full disk shows when the header is written, not later.
  std::FILE* full = std::fopen("/dev/full", "wb");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  EXPECT_EQ(ThrownCode([&] { header.Write(full); }), kUnableToOpenLogfile);
  std::fclose(full);
}

}  // namespace
