/*
 * Writes registers of a QelConfigRegisters image through RegisterSet and compares what RegisterGet
 * returns with tables of expected values. The expected defaults, names and registers with side
 * effects are spelled out here independently of the register map, so a change to the map shows up
 * as a difference. Cases start from a fresh image, and many compare all 256 registers, so a write
 * that spills into an unrelated register is caught as well. A refused write is recognised by the
 * code from ThrownCode, where 0 means that nothing was thrown.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/config/config_registers.h"
#include "common/runtime/log.h"
#include "common/runtime/qel_error_codes.h"
#include "common/config/register_map.h"
#include "tests/support/temp_root.h"
#include "tests/support/thrown_code.h"

namespace {

// What a register without a default reads as. It is also written as a value: LAST_MIC, SLICE and
// SR_LIST take it as "unset", while NUM_MICS refuses it as too large a count.
constexpr uint32_t U = 0x87654321;
// Registers 210 to 216 start with this second marker instead of U, so the two must not be merged.
constexpr uint32_t CU = 0x77777777;

constexpr QelErrorCode kBadRate = 0x23200208;
constexpr QelErrorCode kBadBlock = 0x23250207;
// For a port write whose element index is not below the table's current size. Reading such an
// element directly gives 0x23230207 instead.
constexpr QelErrorCode kPortIndex = 0x23240207;
// For a write to a register number above 255; reading one gives 0x23270207 instead.
constexpr QelErrorCode kSetIndex = 0x23280207;
constexpr QelErrorCode kBadCount = 0x23200207;

// Copies the whole image, so a comparison also covers registers that the test does not mention.
std::array<uint32_t, 256> Snapshot(const QelConfigRegisters& r) {
  std::array<uint32_t, 256> out{};
  for (uint32_t i = 0; i < 256; ++i) out[i] = r.RegisterGet(i);
  return out;
}

// The defaults a new image holds; every register not named here is unset.
std::map<uint32_t, uint32_t> ExpectedDefaults() {
  // Some defaults depend on each other. Register 38 is 0x1B1: bits 4 to 6 hold 3, the code of the
  // default block size 256, and bit 0 is set because TD_EN (148) is 1. Likewise SR_CODE (71) is 0
  // because 50000 is the first rate of family 0.
  std::map<uint32_t, uint32_t> d = {
      {4, 0},     {28, 1},      {29, 1},    {38, 0x1B1}, {68, 0},    {71, 0},    {72, 0},   {79, 0},
      {80, 0},    {83, 1},      {84, 0},    {128, 40},   {130, 0},   {136, 0},   {138, 0},  {144, 50000},
      {145, 256}, {148, 1},     {149, 0},   {150, 0},    {154, 0},   {155, 0},   {160, 0},  {161, 0xFFFF},
      {164, 100}, {166, 1},     {168, 1},   {169, 95},   {170, 3},   {171, 1},   {172, 0},  {174, 0},
      {208, 1024}, {209, 768},  {225, 200}, {226, 3},    {238, 0},
  };
  // Both bounds are included: 176 to 185 and 192 to 201 hold 0, while 186 to 191 between them stay
  // unset.
  for (uint32_t r = 176; r <= 185; ++r) d[r] = 0;
  for (uint32_t r = 192; r <= 201; ++r) d[r] = 0;
  for (uint32_t r = 210; r <= 216; ++r) d[r] = CU;
  return d;
}

// Registers whose write does more or less than store the value.
std::set<uint32_t> EffectRegisters() {
  // A register listed here is skipped by the plain store test and must appear in a step of
  // EffectCases instead. The set must also match the effect fields of the register map; the walk
  // test checks both.
  std::set<uint32_t> s = {4, 16, 69, 72, 128, 133, 134, 144, 145, 148, 149, 165, 225, 226};
  for (uint32_t r = 96; r <= 111; ++r) s.insert(r);
  return s;
}

// Registers 225 and 226 change the log of the whole process, so its state is reset before and
// after each test. Otherwise a level set by one test would carry over into the next.
class RegisterImageTest : public ::testing::Test {
 protected:
  void SetUp() override { LogResetForTest(); }
  void TearDown() override { LogResetForTest(); }
  // As a member it is built before SetUp and destroyed after TearDown, so the temporary root
  // exists during both log resets.
  TempRoot mRoot;
};

TEST_F(RegisterImageTest, NewImageHoldsTheMapDefaults) {
  QelConfigRegisters r;
  const auto defaults = ExpectedDefaults();
  for (uint32_t i = 0; i < 256; ++i) {
    // A register missing from the list must read U, so a default added to the map alone fails
    // here.
    const auto it = defaults.find(i);
    EXPECT_EQ(r.RegisterGet(i), it == defaults.end() ? U : it->second) << "register " << i;
  }
  EXPECT_EQ(r.NumRegisters(), 256u);
  EXPECT_EQ(r.BlockSize(), 256u);
  EXPECT_EQ(r.FrameSize(), 40u * 256u);
  EXPECT_EQ(ThrownCode([&] { r.RegisterGet(256); }), 0x23270207u);
  EXPECT_EQ(ThrownCode([&] { r.RegisterGet(0xFFFFFFFF); }), 0x23270207u);
}

TEST_F(RegisterImageTest, LogNamesServeEveryRegisterNumber) {
  // Names are not unique: 79 and 238 are both DEBUG. Having a default does not imply having a name
  // either: 154 and 216 are left out here and must give REG_UNKNOWN.
  const std::map<uint32_t, std::string> named = {
      {0, "HW_TYPE"},       {1, "VHDL_VER"},          {2, "VHDL_REV"},        {4, "LAST_MIC"},
      {16, "SLICE"},        {28, "STATUS_EN"},        {29, "STOP_UF"},        {38, "FMT"},
      {61, "BASE2"},        {68, "CAL_EN"},           {69, "CAL_COEFF"},      {71, "SR_CODE"},
      {72, "SR_LIST"},      {79, "DEBUG"},            {80, "INIT_SKIP"},      {83, "TAKE"},
      {84, "SKIP"},         {100, "HREG"},            {128, "NUM_MICS"},      {130, "FFT_WINDOW"},
      {133, "MICS_X"},      {134, "MICS_Y"},          {136, "FRAME_ORDER"},   {138, "FLASH_SELECT"},
      {144, "SAMPLE_RATE"}, {145, "BLOCKSIZE"},       {148, "TD_EN"},         {149, "FD_EN"},
      {150, "FFT_OVERLAP"}, {160, "CAMERA_EN"},       {161, "CAMERA_ID"},     {164, "RES_CODE"},
      {165, "CAMERA_CAL_COEFF"}, {166, "CAMERA_CAL_EN"}, {168, "IMAGE_FORMAT"}, {169, "JPG_COMPRESSION"},
      {170, "PNG_COMPRESSION"}, {171, "COLOR_MODE"},  {172, "MAX_IMAGE"},     {174, "NFRAMES"},
      {208, "PIX_X"},       {209, "PIX_Y"},           {210, "BRIGHTNESS"},    {211, "CONTRAST"},
      {212, "SATURATION"},  {213, "HUE"},             {214, "GAMMA"},         {215, "SHARPNESS"},
      {225, "LOG_LEVEL"},   {226, "TIMESTAMP"},       {232, "TEST_FREQ"},     {233, "TEST_AMPL"},
      {238, "DEBUG"},       {255, "NOOP"},
  };
  for (uint32_t i = 0; i < 256; ++i) {
    const auto it = named.find(i);
    EXPECT_STREQ(QelRegisterName(i), it == named.end() ? "REG_UNKNOWN" : it->second.c_str()) << "register " << i;
    const QelRegisterInfo* entry = QelRegisterMapEntry(i);
    // An assertion rather than an expectation, because the next check dereferences the entry.
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->kind, i < 128 ? QelRegisterKind::Device : QelRegisterKind::Config) << "register " << i;
  }
  // Beyond the map the name lookup still returns a printable text, while the entry lookup returns
  // null.
  EXPECT_STREQ(QelRegisterName(256), "REG_UNKNOWN");
  EXPECT_STREQ(QelRegisterName(0xFFFFFFFF), "REG_UNKNOWN");
  EXPECT_EQ(QelRegisterMapEntry(256), nullptr);
}

TEST_F(RegisterImageTest, EveryOtherRegisterJustStoresItsValue) {
  const auto effects = EffectRegisters();
  for (uint32_t i = 0; i < 256; ++i) {
    if (effects.count(i)) continue;
    // A new image per register keeps an earlier write from hiding what this one changes.
    QelConfigRegisters r;
    auto expected = Snapshot(r);
    r.RegisterSet(i, 0x12345);
    expected[i] = 0x12345;
    EXPECT_EQ(Snapshot(r), expected) << "register " << i;
  }
}

// A refused step does not end its case; the following steps go on with the same image.
struct Step {
  uint32_t reg;
  uint32_t value;
  QelErrorCode code;  // expected code, 0 for success
};
struct Read {
  uint32_t reg;
  uint32_t value;
};
// The reads give the state after the last step, not after each one. A register that was written
// but is not listed must still hold its default, which is how a case with no reads proves that
// nothing was stored.
struct EffectCase {
  std::string name;
  std::vector<Step> steps;
  std::vector<Read> reads;  // every other register keeps its value
};

// Steps within a case build on each other, so their order matters. The channel count is LAST_MIC
// plus one: 64 gives 65. At 0xFFFFFFFF the sum wraps to 0 and is accepted, while 0xFFFFFFFE gives
// 0xFFFFFFFF, which is above 16384 and refused, leaving both registers as they were.
std::vector<EffectCase> EffectCases() {
  // Several cases trace the format word in register 38, with the block code in bits 4 to 6 and the
  // TD bit in bit 0. Block size 1024 has code 5, which turns 0x1B1 into 0x1D1. Starting from
  // 0xFFFFFFFE, a TD write of 1 sets bit 0, and block size 64 with code 1 clears bits 5 and 6,
  // giving 0xFFFFFF9F. Writing 1 to FD_EN sets the TD bit, but writing 0 does not clear it; only
  // the next TD write works it out again.
  std::vector<EffectCase> cases = {
      {"last mic sets the channel count", {{4, 64, 0}}, {{4, 64}, {128, 65}}},
      {"unset last mic means 40 channels", {{4, 7, 0}, {4, U, 0}}, {{4, 39}, {128, 40}}},
      {"last mic count wraps at 32 bits", {{4, 0xFFFFFFFF, 0}}, {{4, 0xFFFFFFFF}, {128, 0}}},
      // A configuration text carries the channel count as the size of its
      // coordinate tables, which its reader takes up to 16384 only.
      {"channel count up to the largest table", {{128, 16384, 0}}, {{128, 16384}}},
      {"channel count beyond the largest table is refused and not kept",
       {{128, 100, 0}, {128, 16385, kBadCount}, {128, 0xFFFFFFFF, kBadCount}, {128, U, kBadCount}},
       {{128, 100}}},
      {"last mic beyond the largest table is refused and not kept",
       {{4, 16383, 0}, {4, 16384, kBadCount}, {4, 0xFFFFFFFE, kBadCount}},
       {{4, 16383}, {128, 16384}}},
      {"unset slice is the full scale", {{16, U, 0}}, {{16, 2047}}},
      {"slice value is stored", {{16, 5, 0}}, {{16, 5}}},
      {"family 2 selects its first rate", {{72, 2, 0}}, {{72, 2}, {71, 0}, {144, 128000}}},
      {"family switch resets the code", {{144, 25000, 0}, {72, 1, 0}}, {{72, 1}, {71, 0}, {144, 51200}}},
      {"unset family keeps the family but resets rate and code",
       {{72, 1, 0}, {144, 32000, 0}, {72, U, 0}},
       {{72, 1}, {71, 0}, {144, 51200}}},
      {"unknown family keeps the rate and checks none",
       {{144, 25000, 0}, {72, 7, 0}, {144, 12345, 0}},
       {{72, 7}, {71, 0}, {144, 12345}}},
      {"rate gives its code", {{144, 12500, 0}}, {{144, 12500}, {71, 4}}},
      {"refused rate is not kept",
       {{72, 1, 0}, {144, 32000, 0}, {144, 50000, kBadRate}},
       {{72, 1}, {144, 32000}, {71, 1}}},
      {"block size sets the format code", {{145, 1024, 0}}, {{145, 1024}, {38, 0x1D1}}},
      {"refused block size is not kept", {{145, 512, 0}, {145, 100, kBadBlock}}, {{145, 512}, {38, 0x1C1}}},
      {"block 32 needs debug exactly 1",
       {{145, 32, kBadBlock}, {238, 2, 0}, {145, 32, kBadBlock}, {238, 1, 0}, {145, 32, 0}},
       {{238, 1}, {145, 32}, {38, 0x181}}},
      {"FD on sets TD bit, FD off leaves it, TD write recomputes",
       {{148, 0, 0}, {149, 1, 0}, {149, 0, 0}},
       {{148, 0}, {149, 0}, {38, 0x1B1}}},
      {"TD write after FD off clears the bit", {{149, 1, 0}, {149, 0, 0}, {148, 0, 0}}, {{148, 0}, {149, 0}, {38, 0x1B0}}},
      {"TD off while FD on keeps the bit", {{149, 1, 0}, {148, 0, 0}}, {{148, 0}, {149, 1}, {38, 0x1B1}}},
      {"TD bit is bit 0 of the value", {{148, 2, 0}}, {{148, 2}, {38, 0x1B0}}},
      {"FD value other than 1 leaves the format", {{148, 0, 0}, {149, 3, 0}}, {{148, 0}, {149, 3}, {38, 0x1B0}}},
      {"format keeps its other bits",
       {{38, 0xFFFFFFFE, 0}, {148, 1, 0}, {145, 64, 0}},
       {{38, 0xFFFFFF9F}, {148, 1}, {145, 64}}},
      {"port words leave their registers unset",
       {{69, (1u << 18) | 5, 0}, {133, 2, 0}, {134, 3, 0}, {165, 4, 0}},
       {}},
      {"port word beyond its table is refused", {{69, 1024u << 18, kPortIndex}, {165, 92u << 18, kPortIndex}}, {}},
      {"logging level is applied, not stored", {{225, 300, 0}}, {}},
      {"logging time stamp is applied, not stored", {{226, 2, 0}}, {}},
      {"register number above 255 is refused", {{256, 1, kSetIndex}, {0xFFFFFFFF, 1, kSetIndex}}, {}},
  };
  EffectCase ignored{"hardware information is never stored", {}, {}};
  // One step for each number lets the walk test find all of 96 to 111 covered.
  for (uint32_t r = 96; r <= 111; ++r) ignored.steps.push_back({r, 5, 0});
  cases.push_back(ignored);
  return cases;
}

TEST_F(RegisterImageTest, WriteEffects) {
  for (const EffectCase& c : EffectCases()) {
    SCOPED_TRACE(c.name);
    QelConfigRegisters r;
    auto expected = Snapshot(r);
    for (const Step& s : c.steps) {
      EXPECT_EQ(ThrownCode([&] { r.RegisterSet(s.reg, s.value); }), s.code) << "write " << s.reg << " := " << s.value;
    }
    // Overlays the listed values on the snapshot taken before the first step; the rest of that
    // snapshot stays as the expectation.
    for (const Read& read : c.reads) expected[read.reg] = read.value;
    const auto actual = Snapshot(r);
    for (uint32_t i = 0; i < 256; ++i) EXPECT_EQ(actual[i], expected[i]) << "register " << i;
    // The fixture resets the log once per test, not per case, so a case that writes 225 or 226
    // needs its own reset.
    LogResetForTest();
  }
}

TEST_F(RegisterImageTest, EffectCasesWalkEveryRegisterWithAnEffect) {
  std::set<uint32_t> mapped;
  for (uint32_t i = 0; i < 256; ++i) {
    // Dereferenced without a check: the name test asserts that numbers 0 to 255 have an entry.
    if (QelRegisterMapEntry(i)->effect != QelRegisterEffect::Store) mapped.insert(i);
  }
  EXPECT_EQ(mapped, EffectRegisters());
  std::set<uint32_t> walked;
  for (const EffectCase& c : EffectCases()) {
    for (const Step& s : c.steps) walked.insert(s.reg);
  }
  // A register counts as walked once a step names it, even if that step expects a refusal.
  for (uint32_t reg : mapped) EXPECT_TRUE(walked.count(reg)) << "no case writes register " << reg;
}

TEST_F(RegisterImageTest, LoggingRegistersChangeTheProcessLog) {
  QelConfigRegisters r;
  r.RegisterSet(225, 600);
  EXPECT_EQ(ErrorGetLoggingLevel(), 600);
  // The new level goes to the process log, while the register keeps its default of 200.
  EXPECT_EQ(r.RegisterGet(225), 200u);
  r.RegisterSet(226, 2);
  EXPECT_EQ(ErrorGetLoggingTimestampFormat(), 2);
  EXPECT_EQ(r.RegisterGet(226), 3u);
  const std::string log = ReadFileText(mRoot.LogFile());
  EXPECT_NE(log.find("Logging level changed. New value: 600 (0x00000258)"), std::string::npos) << log;
  EXPECT_NE(log.find("Logging timestamp changed. New value: 2 (0x00000002)"), std::string::npos) << log;
}

TEST_F(RegisterImageTest, SampleRateCodesPerFamily) {
  // The outer position is the family and the inner position is the rate's code. The same rate can
  // have different codes: 51200 is code 0 in family 1 and code 3 in family 2.
  const std::vector<std::vector<uint32_t>> families = {
      {50000, 40000, 25000, 20000, 12500, 10000},
      {51200, 32000, 25600},
      {128000, 102400, 64000, 51200},
  };
  std::set<uint32_t> allRates;
  for (const auto& f : families) allRates.insert(f.begin(), f.end());
  for (uint32_t family = 0; family < families.size(); ++family) {
    const auto& rates = families[family];
    for (uint32_t code = 0; code < rates.size(); ++code) {
      QelConfigRegisters r;
      r.RegisterSet(72, family);
      r.RegisterSet(144, rates[code]);
      EXPECT_EQ(r.RegisterGet(71), code) << "family " << family << " rate " << rates[code];
    }
    for (uint32_t rate : allRates) {
      if (std::find(rates.begin(), rates.end(), rate) != rates.end()) continue;
      QelConfigRegisters r;
      r.RegisterSet(72, family);
      // The last rate has a code above 0, so the checks after the refusal can tell a kept state
      // from one reset to the family's first rate.
      r.RegisterSet(144, rates.back());
      EXPECT_EQ(ThrownCode([&] { r.RegisterSet(144, rate); }), kBadRate) << "family " << family << " rate " << rate;
      EXPECT_EQ(r.RegisterGet(144), rates.back());
      EXPECT_EQ(r.RegisterGet(71), rates.size() - 1);
    }
  }
  // A family outside the table has no rates to check against, which fits the effect case where
  // family 7 accepts 12345.
  EXPECT_TRUE(QelSampleRates(3).empty());
}

TEST_F(RegisterImageTest, BlockSizeCodes) {
  // Each accepted size is a power of two whose code is its exponent minus 5: 32 gives 0, 256 gives
  // 3 and 2048 gives 6. Size 32 also needs register 238 to be 1.
  struct Case {
    uint32_t size;
    uint32_t debug;
    QelErrorCode code;
    uint32_t formatCode;
  } cases[] = {
      {32, 0, kBadBlock, 0}, {32, 1, 0, 0},        {64, 0, 0, 1},         {128, 0, 0, 2},
      {256, 0, 0, 3},        {512, 0, 0, 4},       {1024, 0, 0, 5},       {2048, 0, 0, 6},
      {2048, 1, 0, 6},       {0, 1, kBadBlock, 0}, {33, 1, kBadBlock, 0}, {100, 0, kBadBlock, 0},
      {4096, 0, kBadBlock, 0}, {0x87654321, 0, kBadBlock, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " debug " << c.debug);
    QelConfigRegisters r;
    r.RegisterSet(238, c.debug);
    // Lies outside the codes 0 to 6, so a lookup that assigns nothing cannot pass for a result.
    uint32_t got = 0xFF;
    EXPECT_EQ(ThrownCode([&] { got = r.BlockSizeCode(c.size); }), c.code);
    EXPECT_EQ(ThrownCode([&] { r.RegisterSet(145, c.size); }), c.code);
    if (c.code == 0) {
      EXPECT_EQ(got, c.formatCode);
      EXPECT_EQ((r.RegisterGet(38) >> 4) & 7, c.formatCode);
      EXPECT_EQ(r.BlockSize(), c.size);
    } else {
      // After a refusal both the format word and the block size must still be the defaults.
      EXPECT_EQ(r.RegisterGet(38), 0x1B1u);
      EXPECT_EQ(r.BlockSize(), 256u);
    }
  }
}

TEST_F(RegisterImageTest, FrameSizeIsChannelsTimesBlock) {
  QelConfigRegisters r;
  // The register holds the number of the last channel, counted from 0, so 63 means 64 channels.
  r.RegisterSet(4, 63);
  r.RegisterSet(145, 1024);
  EXPECT_EQ(r.FrameSize(), 64u * 1024u);
}

struct PortCase {
  uint32_t port;
  const char* name;
  uint32_t size;
  uint32_t bits;
  // Lambdas without captures convert to this pointer type. Returning a reference lets the test
  // work on the table inside the image rather than on a copy.
  QelConfigDwordArray& (*table)(QelConfigRegisters&);
};

const PortCase kPorts[] = {
    {69, "CalCoeff", 1024, 18, [](QelConfigRegisters& r) -> QelConfigDwordArray& { return r.CalCoeff(); }},
    {133, "MicCoordX", 1024, 18, [](QelConfigRegisters& r) -> QelConfigDwordArray& { return r.MicCoordX(); }},
    {134, "MicCoordY", 1024, 18, [](QelConfigRegisters& r) -> QelConfigDwordArray& { return r.MicCoordY(); }},
    {165, "CameraCal", 92, 16, [](QelConfigRegisters& r) -> QelConfigDwordArray& { return r.CameraCal(); }},
};

// A port word carries the element index from bit 18 upwards and the value in the bits below.
TEST_F(RegisterImageTest, CoefficientTablesThroughTheirPorts) {
  for (const PortCase& p : kPorts) {
    SCOPED_TRACE(p.name);
    QelConfigRegisters r;
    QelConfigDwordArray& t = p.table(r);
    const uint32_t mask = (1u << p.bits) - 1;
    EXPECT_EQ(t.Name(), p.name);
    EXPECT_EQ(t.NumElements(), p.size);
    EXPECT_EQ(t.DataBits(), p.bits);
    for (uint32_t i = 0; i < p.size; ++i) ASSERT_EQ(t.ElementGet(i), 0u) << i;

    // Value bits up to bit 17 beyond the data width are dropped.
    r.RegisterSet(p.port, (1u << 18) | 0x3FFFF);
    // The word addresses element 1 with all 18 value bits set. CameraCal has 16 data bits and
    // keeps 0xFFFF; the other tables keep 0x3FFFF.
    EXPECT_EQ(t.ElementGet(1), mask);
    r.RegisterSet(p.port, ((p.size - 1) << 18) | 7);
    EXPECT_EQ(t.ElementGet(p.size - 1), 7u);
    EXPECT_EQ(t.RegisterValueGet(p.size - 1), ((p.size - 1) << 18) | 7);
    // Builds a word from a given value, whereas RegisterValueGet uses the stored one. For
    // CameraCal the result is 0xCFFFF.
    EXPECT_EQ(t.RegisterValue(3, 0xFFFFFFFF), (3u << 18) | mask);
    EXPECT_EQ(t.ElementGet(0), 0u);

    // An index beyond the table changes nothing.
    EXPECT_EQ(ThrownCode([&] { r.RegisterSet(p.port, (p.size << 18) | 9); }), kPortIndex);
    EXPECT_EQ(t.ElementGet(p.size - 1), 7u);
    EXPECT_EQ(ThrownCode([&] { t.ElementGet(p.size); }), 0x23230207u);
    EXPECT_EQ(ThrownCode([&] { t.RegisterValueGet(p.size); }), 0x23230207u);
    EXPECT_EQ(r.RegisterGet(p.port), U);

    // Resizing gives zeroed elements and moves the bound.
    t.SetSize(3);
    EXPECT_EQ(t.NumElements(), 3u);
    // Element 1 held the full mask before the resize, so 0 shows that old contents are not carried
    // over.
    EXPECT_EQ(t.ElementGet(1), 0u);
    r.RegisterSet(p.port, (2u << 18) | 1);
    EXPECT_EQ(t.ElementGet(2), 1u);
    // Index 3 was valid before the resize and is now the first one refused.
    EXPECT_EQ(ThrownCode([&] { r.RegisterSet(p.port, 3u << 18); }), kPortIndex);
    t.SetSize(0);
    // An empty table has no valid index, so even 0 is refused.
    EXPECT_EQ(ThrownCode([&] { r.RegisterSet(p.port, 0); }), kPortIndex);
  }
}

}  // namespace
