/*
 * These tests cover the seven camera properties of a configuration, each tied to one register from
 * 210 to 216, an id and a range. A raw value is stored in its register as signed hundredths, and a
 * percentage is worked out from that value and the range, so what is set by one route is read back
 * by the other. Both conversions truncate. Values that cannot be stored become the unset marker,
 * and unknown ids, registers or indexes give a marker or a thrown code, depending on the call.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "common/config/camera_property_record.h"
#include "common/config/qel_config.h"
#include "common/runtime/qel_error_codes.h"
#include "tests/support/thrown_code.h"

namespace {

// Found in a register that holds no value, and also answered by the index lookups when nothing
// matches.
constexpr uint32_t CU = 0x77777777;
// The same marker, 0x77777777, as a double: it is passed on whole, not divided by 100 like a
// stored value.
constexpr double kUnsetRaw = 2004318071.0;
constexpr QelErrorCode kNoProperty = 0x23202206;
constexpr QelErrorCode kBadIndex = 0x232C0207;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Values start unset, but ranges do not: each property begins with 0 to 100.
TEST(CameraProperty, NewConfigurationHasNoPropertyValues) {
  QelConfig config;
  const auto& props = config.Array().Camera().Properties();
  for (uint32_t reg = 210; reg <= 216; ++reg) EXPECT_EQ(config.Registers().RegisterGet(reg), CU) << reg;
  EXPECT_EQ(props.GetPropertyValuePct(10), CU);
  EXPECT_EQ(props.GetPropertyValueRaw(10), kUnsetRaw);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(props.GetProperty(i).Minimum(), 0.0);
    EXPECT_EQ(props.GetProperty(i).Maximum(), 100.0);
  }
}

// The range limits the percentage, not the stored value: 300 in 0..255 is kept as 30000 and reads
// back as 300.0, but as 100 %. A percentage above 100 is not clamped but stored as unset. An empty
// range answers 100 for a value above it and otherwise 0, which avoids a division by zero.
TEST(CameraProperty, ConversionsBetweenValuePercentAndRegister) {
  // Selects the setter that a case goes through.
  enum Op { Raw, Pct };
  struct Case {
    const char* name;
    double lo, hi;
    Op op;
    double input;
    // Negative values are in two's complement: -64.0 is -6400 hundredths, or 0xFFFFE700.
    uint32_t reg;  // register word afterwards
    // Can be one less than the percentage set: 50 % of 0..255 is stored as 127.49, which is 49.99
    // % of the range and truncates to 49.
    uint32_t pct;  // GetPct afterwards
    double raw;    // DecodedValue afterwards
  } cases[] = {
      // 0.29 x 100 is just below 29 in binary and is truncated.
      {"raw 0.29 truncates", 0, 100, Raw, 0.29, 28, 0, 0.28},
      {"50 % of 0..255 truncates twice", 0, 255, Pct, 50, 12749, 49, 127.49},
      // (255 - 0) / 100 is just below 2.55 in binary: 100 % reads back as 99.
      {"100 % of 0..255 truncates too", 0, 255, Pct, 100, 25499, 99, 254.99},
      {"0 % of -64..64 is negative", -64, 64, Pct, 0, 0xFFFFE700, 0, -64.0},
      {"above 100 % is unset", 0, 255, Pct, 101, CU, CU, kUnsetRaw},
      {"below the range is 0 %", 0, 255, Raw, -1, 0xFFFFFF9C, 0, -1.0},
      {"above the range is 100 %", 0, 255, Raw, 300, 30000, 100, 300.0},
      {"empty range, value above", 10, 10, Raw, 10.5, 1050, 100, 10.5},
      {"empty range, value at it", 10, 10, Raw, 10, 1000, 0, 10.0},
      {"empty range, value below", 10, 10, Raw, 9, 900, 0, 9.0},
      {"NaN value is unset", 0, 100, Raw, kNaN, CU, CU, kUnsetRaw},
      {"infinite value is unset", 0, 100, Raw, kInf, CU, CU, kUnsetRaw},
      {"negative infinite value is unset", 0, 100, Raw, -kInf, CU, CU, kUnsetRaw},
      {"largest 32-bit value", 0, 100, Raw, 21474836.47, 0x7FFFFFFF, 100, 21474836.47},
      {"beyond the largest is unset", 0, 100, Raw, 21474836.48, CU, CU, kUnsetRaw},
      {"smallest 32-bit value", 0, 100, Raw, -21474836.48, 0x80000000, 0, -21474836.48},
      {"beyond the smallest is unset", 0, 100, Raw, -21474836.49, CU, CU, kUnsetRaw},
      {"percent of a NaN range is unset", kNaN, 100, Pct, 50, CU, CU, kUnsetRaw},
      {"value in a NaN range is 0 %", kNaN, 100, Raw, 5, 500, 0, 5.0},
      {"percent of the whole float range", -FLT_MAX, FLT_MAX, Pct, 100, CU, CU, kUnsetRaw},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QelConfig config;
    auto& props = config.Array().Camera().Properties();
    // Has to come before the value is set, because a percentage is converted with the range in
    // force at that moment.
    props.GetProperty(0).SetRange(c.lo, c.hi);
    // Starts from a value that is not the marker, so the cases expecting unset prove that the
    // setter wrote it and did not merely leave a fresh register alone.
    config.Registers().RegisterSet(210, 1234);
    if (c.op == Raw) {
      props.SetPropertyValueRaw(10, c.input);
    } else {
      // The cast needs an input that is not negative and not NaN, so percentage cases must use
      // whole numbers from 0 up.
      props.SetPropertyValuePct(10, static_cast<uint32_t>(c.input));
    }
    EXPECT_EQ(config.Registers().RegisterGet(210), c.reg);
    EXPECT_EQ(props.GetRegValueFromProperty(10), c.reg);
    EXPECT_EQ(props.GetPropertyValuePct(10), c.pct);
    EXPECT_DOUBLE_EQ(props.GetPropertyValueRaw(10), c.raw);
    // An exact comparison works even for unset values, since the marker is an ordinary number and
    // not NaN.
    EXPECT_EQ(props.GetProperty(0).GetRaw(), props.GetProperty(0).DecodedValue());
  }
}

// Index and register run in step, but the ids do not: Gamma is 22, Sharpness 20 and Gain 14, so an
// id cannot be had by adding an offset to the index.
TEST(CameraProperty, LookupsByIndexRegisterAndId) {
  struct Row {
    int index;
    uint32_t reg;
    uint32_t id;
    const char* name;
  } rows[] = {
      {0, 210, 10, "Brightness"}, {1, 211, 11, "Contrast"},  {2, 212, 12, "Saturation"}, {3, 213, 13, "Hue"},
      {4, 214, 22, "Gamma"},      {5, 215, 20, "Sharpness"}, {6, 216, 14, "Gain"},
  };
  QelConfig config;
  auto& props = config.Array().Camera().Properties();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(props.IndexToRegisterLookup(row.index), row.reg);
    EXPECT_EQ(props.IndexToPropertyLookup(row.index), row.id);
    EXPECT_EQ(props.RegisterToIndexLookup(row.reg), row.index);
    EXPECT_EQ(props.PropertyToIndexLookup(row.id), row.index);
    // On a hit the Ex lookups agree with the plain ones; they differ on a miss, where they throw.
    EXPECT_EQ(props.RegisterToIndexLookupEx(row.reg), row.index);
    EXPECT_EQ(props.PropertyToIndexLookupEx(row.id), row.index);
    EXPECT_EQ(props.GetPropertyFromRegNumber(row.reg), row.id);
    EXPECT_EQ(props.GetRegNumberFromProperty(row.id), row.reg);
    EXPECT_EQ(props.GetProperty(row.index).Name(), row.name);
    EXPECT_EQ(props.GetProperty(row.index).RegisterNumber(), row.reg);
    // Each property writes its own register only.
    props.SetPropertyValueRaw(row.id, row.index + 1);
    // A different value for each property, 100 to 700 in the registers, so that a mix-up cannot go
    // unnoticed.
    EXPECT_EQ(config.Registers().RegisterGet(row.reg), static_cast<uint32_t>(100 * (row.index + 1)));
  }
  // Read back only after all the writes, so a setter that touched a neighbour's register would
  // show here.
  for (const Row& row : rows) EXPECT_EQ(props.GetPropertyValueRaw(row.id), row.index + 1.0);
}

// The plain lookups report a miss by value: the marker where a register or id is wanted, -1 where
// an index is. The accessors, setters and Ex lookups throw, with one code for a bad index and
// another for an unknown id or register.
TEST(CameraProperty, MissesAnswerOrThrow) {
  QelConfig config;
  auto& props = config.Array().Camera().Properties();
  EXPECT_EQ(props.IndexToRegisterLookup(7), CU);
  EXPECT_EQ(props.IndexToRegisterLookup(-1), CU);
  EXPECT_EQ(props.IndexToPropertyLookup(7), CU);
  EXPECT_EQ(props.RegisterToIndexLookup(209), -1);
  EXPECT_EQ(props.PropertyToIndexLookup(15), -1);

  struct Throws {
    const char* what;
    // Wrapped so that the call runs inside ThrownCode, which gets the code it throws.
    std::function<void()> call;
    QelErrorCode code;
  } throws[] = {
      {"GetProperty(7)", [&] { props.GetProperty(7); }, kBadIndex},
      {"GetProperty(-1)", [&] { props.GetProperty(-1); }, kBadIndex},
      {"GetPropertyFromRegNumber(209)", [&] { props.GetPropertyFromRegNumber(209); }, kNoProperty},
      {"GetPropertyValueRaw(15)", [&] { props.GetPropertyValueRaw(15); }, kNoProperty},
      {"GetPropertyValuePct(15)", [&] { props.GetPropertyValuePct(15); }, kNoProperty},
      {"GetRegValueFromProperty(15)", [&] { props.GetRegValueFromProperty(15); }, kNoProperty},
      {"GetRegNumberFromProperty(15)", [&] { props.GetRegNumberFromProperty(15); }, kNoProperty},
      {"SetPropertyValueRaw(15)", [&] { props.SetPropertyValueRaw(15, 1.0); }, kNoProperty},
      {"SetPropertyValuePct(15)", [&] { props.SetPropertyValuePct(15, 1); }, kNoProperty},
      {"AddRange id 15", [&] { props.AddRange({15, 0, -1.0f, 1.0f}); }, kNoProperty},
      {"RegisterToIndexLookupEx(217)", [&] { props.RegisterToIndexLookupEx(217); }, kNoProperty},
      {"PropertyToIndexLookupEx(0)", [&] { props.PropertyToIndexLookupEx(0); }, kNoProperty},
  };
  for (const Throws& t : throws) EXPECT_EQ(ThrownCode(t.call), t.code) << t.what;
  // The failed setters must have left the registers untouched, and the failed AddRange must not
  // have put its minimum of -1 into any property.
  for (uint32_t reg = 210; reg <= 216; ++reg) EXPECT_EQ(config.Registers().RegisterGet(reg), CU) << reg;
  for (int i = 0; i < 7; ++i) EXPECT_EQ(props.GetProperty(i).Minimum(), 0.0);
}

// A property can be built directly with an id outside the table. Its name then falls back to a
// text with the decimal id, and building it writes nothing to its register.
TEST(CameraProperty, NameOfAnUnknownId) {
  QelConfigRegisters registers;
  QelConfigCameraProperty odd(registers, 200, 99);
  EXPECT_EQ(odd.Name(), "unknown code: 99");
  EXPECT_EQ(registers.RegisterGet(200), CU);
}

TEST(CameraProperty, RangeRecords) {
  QelConfig config;
  auto& props = config.Array().Camera().Properties();
  props.AddRange({10, 0, -64.0f, 64.0f});
  const TQelCameraProperty range = props.GetProperty(0).Range();
  EXPECT_EQ(range.propertyId, 10);
  EXPECT_EQ(range.reserved, 0);
  EXPECT_EQ(range.minimum, -64.0f);
  EXPECT_EQ(range.maximum, 64.0f);
  // The record went to the property with its id; the others keep the default range.
  EXPECT_EQ(props.GetProperty(6).Range().minimum, 0.0f);
  EXPECT_EQ(props.GetProperty(6).Range().maximum, 100.0f);

  // A range wider than float narrows to infinities.
  props.GetProperty(1).SetRange(-1e300, 1e300);
  EXPECT_EQ(props.GetProperty(1).Range().minimum, -std::numeric_limits<float>::infinity());
  EXPECT_EQ(props.GetProperty(1).Range().maximum, std::numeric_limits<float>::infinity());

  // 12 little-endian bytes: id, two reserved bytes, minimum, maximum.
  const uint8_t bytes[12] = {0x0E, 0x00, 0xAB, 0xCD, 0x00, 0x00, 0x80, 0xC2, 0x00, 0x00, 0x7F, 0x43};
  // The floats are stored low byte first: 00 00 80 C2 is 0xC2800000, or -64.0, and 00 00 7F 43 is
  // 0x437F0000, or 255.0. The reserved bytes AB CD are dropped and read as 0.
  const TQelCameraProperty gain = QelCameraPropertyFromBytes(bytes);
  EXPECT_EQ(gain.propertyId, 14);
  EXPECT_EQ(gain.reserved, 0);
  EXPECT_EQ(gain.minimum, -64.0f);
  EXPECT_EQ(gain.maximum, 255.0f);
  uint8_t out[12];
  // A fill that is not zero reveals any byte the conversion fails to write.
  std::memset(out, 0xEE, sizeof out);
  // The reserved field goes out as zero, whatever the record holds: the 0x5555 must not appear in
  // the bytes.
  QelCameraPropertyToBytes({14, 0x5555, -64.0f, 255.0f}, out);
  const uint8_t expected[12] = {0x0E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0xC2, 0x00, 0x00, 0x7F, 0x43};
  EXPECT_EQ(std::memcmp(out, expected, sizeof out), 0);

  // The id alone picks the property: 14 is Gain, at index 6.
  props.AddRange(gain);
  EXPECT_EQ(props.GetProperty(6).Minimum(), -64.0);
  EXPECT_EQ(props.GetProperty(6).Maximum(), 255.0);
}

}  // namespace
