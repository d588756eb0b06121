// Helpers of the configuration XML: number texts, the path lookup, and both
// under a host locale with a decimal comma.

#include <gtest/gtest.h>

#include <clocale>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "common/config/config_collection.h"
#include "common/config/config_xml.h"
#include "common/config/config_xml_index.h"
#include "tests/config/xml_fixtures.h"

namespace {

// Pins the texts that gXML gives for numbers, what it reads back from them, and what a path of tag
// names finds in a text. Printf supplies the C library's formatting as the reference for floats
// and coordinates; "%f" of the largest double takes 316 characters, so 400 are enough. Each lookup
// case runs through gXML.ReadNode and through QelConfigXmlIndex against one expected string. The
// last test writes and reads a whole configuration under a comma locale, where Printf follows the
// locale and serves only to prove that it is active.
std::string Printf(const char* format, double value) {
  char text[400];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

TEST(ConfigXmlText, IntegerTexts) {
  // The top bit is set here: a signed conversion would print -2023406815 instead.
  EXPECT_EQ(gXML.IntToStr(0x87654321), "2271560481");
  EXPECT_EQ(gXML.IntToStr(0xFFFF), "65535");
  EXPECT_EQ(gXML.IntToStr(0), "0");
  EXPECT_EQ(gXML.IntToStr(0xFFFFFFFF), "4294967295");

  // Parsing skips leading white space, takes one sign and stops at the first character that is no
  // digit, so "0x10" is 0; without digits the result is 0. The last row exceeds even 64 bits: it
  // is 0x56BC75E2D630FFFFF, of which 0x630FFFFF remains, so the parser must wrap and not saturate.
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"not found", 0},
      {"", 0},
      {"-", 0},
      {"  -12x", -12},
      {"+7", 7},
      {"\r\n\t 42", 42},
      {"0x10", 0},
      {"12 34", 12},
      // Values the writer prints for unsigned registers read back as their
      // 32 bits.
      {"2271560481", static_cast<int32_t>(0x87654321u)},
      {"4294967295", -1},
      {"-2147483648", INT32_MIN},
      // Beyond 32 bits the low 32 bits of the number are kept.
      {"4294967296", 0},
      {"4294967301", 5},
      {"99999999999999999999", static_cast<int32_t>(0x630FFFFFu)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(gXML.StrToInt(c.text), c.value);
  }
}

TEST(ConfigXmlText, FloatTextsMatchTheCFormat) {
  // FLT_MAX needs 39 digits before the point, and negative zero keeps its sign. 65537 / 65536.0 is
  // 1.0000152587890625, cut to six decimals by rounding.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1.0, "1.000000"},
      {65537 / 65536.0, "1.000015"},
      {-0.0, "-0.000000"},
      {2004318071.0, "2004318071.000000"},
      {0.0078125, "0.007812"},  // an exact tie rounds to even
      {255.5, "255.500000"},
      {static_cast<double>(FLT_MAX), "340282346638528859811704183484516925440.000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(gXML.FloatToStr(c.value), c.text);
  }
  // The texts equal "%f" of the C library over a wide spread of values,
  // whatever their length.
  std::mt19937_64 random(2024);
  std::uniform_int_distribution<uint64_t> bits;
  for (int i = 0; i < 20000; ++i) {
    double value;
    const uint64_t word = bits(random);
    std::memcpy(&value, &word, sizeof value);
    // Random bit patterns spread over all exponents, so many are huge, NaN or infinite. Those are
    // replaced by the same 64 bits as a signed integer over 65536, a magnitude of at most 2^47
    // with a varied fraction.
    if (!std::isfinite(value) || std::fabs(value) > 1e40) value = static_cast<double>(static_cast<int64_t>(word)) / 65536.0;
    ASSERT_EQ(gXML.FloatToStr(value), Printf("%f", value)) << value;
  }
  // Sixteen fraction bits, from 0 to just under 4.0; the odd step of 7 keeps the low bits
  // changing.
  for (uint32_t element = 0; element < (1u << 18); element += 7) {
    ASSERT_EQ(gXML.FloatToStr(element / 65536.0), Printf("%f", element / 65536.0));
  }
}

TEST(ConfigXmlText, CoordinatesReadBackExactlyButNegativeZero) {
  // Bit 15 is the sign and the low 15 bits count tenths: 0x8005 is minus 5 tenths, padded on the
  // left to six characters.
  const struct {
    uint32_t element;
    const char* text;
  } cases[] = {
      {0x8005, "  -0.5"}, {5, "   0.5"}, {0x7FFF, "3276.7"}, {0xFFFF, "-3276.7"}, {0x8000, "  -0.0"}, {0, "   0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(gXML.CoordinateToStr(c.element), c.text);
  }
  for (uint32_t element = 0; element <= 0xFFFF; ++element) {
    const std::string text = gXML.CoordinateToStr(element);
    ASSERT_GE(text.size(), 6u) << element;
    // The sign is a factor, because -1.0f times 0 gives the negative zero that 0x8000 must print.
    ASSERT_EQ(text, Printf("%6.1f", (element > 0x7FFF ? -1.0f : 1.0f) * (static_cast<float>(element & 0x7FFF) / 10.0f)));
    // Negative zero has no sign once it is a number again.
    ASSERT_EQ(gXML.StrToCoordinate(text), element == 0x8000 ? 0u : element) << text;
  }
  // Unlike "-0.0", which reads as 0, this number is below zero and keeps its sign bit although 0.4
  // tenths leave no magnitude.
  EXPECT_EQ(gXML.StrToCoordinate("-0.04"), 0x8000u);  // negative, magnitude 0
  // ReadNode answers "not found" for an absent element, so such an element reads as zero.
  EXPECT_EQ(gXML.StrToCoordinate("not found"), 0u);
  EXPECT_EQ(gXML.StrToCoordinate("nan"), 0u);
  EXPECT_EQ(gXML.StrToCoordinate("1e300"), 0xFFFFFFFFu);  // saturated; the table keeps its low 18 bits
}

TEST(ConfigXmlText, FloatParsing) {
  // A comma ends the number, as any other foreign character does, hence 1.0 for "1,5".
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"  -0.5", -0.5}, {"not found", 0.0}, {"1e3", 1000.0}, {"1,5", 1.0},
      {"\r\n1.000015", 1.000015}, {"2004318071.000000", 2004318071.0}, {"", 0.0}, {"+3276.7", 3276.7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(gXML.StrToFloat(c.text), c.value);
  }
}

TEST(ConfigXmlText, TagsAndPaths) {
  EXPECT_EQ(gXML.StartTag("Mic3"), "<Mic3>");
  EXPECT_EQ(gXML.EndTag("Mic3"), "</Mic3>");
  EXPECT_EQ(gXML.Numbered("Coeff", 12), "Coeff12");
  // The count is the number of bars plus one, so an empty path still counts as one component.
  EXPECT_EQ(gXML.CountNodes("QelConfiguration|Hardware|Arrays"), 3u);
  EXPECT_EQ(gXML.CountNodes("Company"), 1u);
  EXPECT_EQ(gXML.CountNodes(""), 1u);
  EXPECT_EQ(gXML.Leaf("Sn", "A1"), "<Sn>A1</Sn>\r\n");
  EXPECT_EQ(gXML.Leaf("Take", 1u), "<Take>1</Take>\r\n");
  // The line break after the start tag belongs to the content: ReadNode returns it along with the
  // path.
  EXPECT_EQ(gXML.PathElement("/a/b.log"), "<Path>\r\n/a/b.log</Path>\r\n");
}

// The lookup finds the start tags from the outermost inward, each after the one before, then the
// end tags from the innermost outward, again each after the one before. The result lies between
// the innermost pair. For A|C in "<A>1</A><C>2</C></A>" the first </A> is passed over and the last
// one closes the path, giving "2".
TEST(ConfigXmlText, PathLookupTakesTheFirstMatchAlongThePath) {
  QelConfigCollection collection(QelBuildSide::Service);
  collection.SetNumDevices(1);
  const std::string fresh = collection.ToXml();
  const std::string array0 = "QelConfiguration|Hardware|Arrays|Array0|";
  // The texts are std::string because one row holds a NUL, at which a C string would end. Its
  // literal is split after \0, since "\02" would be a single octal escape.
  const struct {
    const char* name;
    std::string path;
    std::string text;
    std::string expected;
  } cases[] = {
      {"sample rate", array0 + "Settings|SampleRate", fresh, "50000"},
      {"camera through its settings", array0 + "Settings|Camera|Settings|Enabled", fresh, "0"},
      {"camera without the settings", array0 + "Camera|Settings|Id", fresh, "65535"},
      {"settings before the camera's", array0 + "Settings|Enabled", fresh, "0"},
      {"absent element", array0 + "Settings|Volume", fresh, "not found"},
      {"absent array", "QelConfiguration|Hardware|Arrays|Array1|Sn", fresh, "not found"},
      {"version without its container", "QelConfiguration|ServiceVersion|Revision", fresh, "5"},
      {"empty path", "", "<a>1</a>", "<a>1</a>"},
      {"empty content", "a|b", "<a><b></b></a>", ""},
      {"line ends kept", "a|P", "<a><P>\r\n x</P></a>", "\r\n x"},
      {"first match wins", "B", "<A><B>1</B></A><B>2</B>", "1"},
      {"nesting not checked", "A|C", "<A>1</A><C>2</C></A>", "2"},
      {"outer end tag missing", "A|C", "<A>1</A><C>2</C>", "not found"},
      {"inner end tag missing", "A|C", "<A><C>2</A>", "not found"},
      {"start tag is exact", "Mic1", "<Mic10>x</Mic10><Mic1>y</Mic1>", "y"},
      {"outer end searched onward", "A|B|C", "<A><B><C>v</C></A></B>", "not found"},
      {"same name nested", "a|a", "<a><a>x</a></a>", "x"},
      {"same name nested three deep", "a|a|a", "<a><a><a>y</a></a></a>", "y"},
      {"inner end closes the content", "a", "<a>1<a>2</a>3</a>", "1<a>2"},
      {"duplicate after a missing one", "r|s|v", "<r><s></s><s><v>3</v></s></r>", "3"},
      {"found past the end of its parent", "r|p|v", "<r><p></p><q><v>4</v></q></p></r>", "4"},
      {"parent ended before the match", "r|p|v", "<r><p></p><v>5</v></r>", "not found"},
      {"outer end tag directly before the inner end", "a|b", "<a><b></a></b>", "not found"},
      {"missing first component", "x|b", "<a><b>7</b></a>", "not found"},
      {"missing innermost", "a|x", "<a><b>7</b></a>", "not found"},
      {"cut inside the end tag", "a|b", "<a><b>9</b", "not found"},
      {"cut inside the outer end tag", "a|b", "<a><b>9</b></a", "not found"},
      {"cut start tag", "a|b", "<a><b", "not found"},
      {"an unclosed '<' before a tag", "a|b", "<a><<b>10</b></a>", "10"},
      {"'<' inside a name", "a|b", "<a><x<b>11</b></a>", "11"},
      {"names holding a delimiter", "a|b>c", "<a><b>c>12</b>c></a>", "12"},
      {"name that is an end tag", "a|/b", "<a></b>13<//b></a>", "13"},
      {"empty name", "a||b", "<a><><b>14</b></></a>", "14"},
      {"empty first component", "|b", "<><b>15</b></>", "15"},
      {"empty innermost", "a|", "<a><>16</></a>", "16"},
      {"NUL inside the text", "a", std::string("<a>1\0" "2</a>", 10), std::string("1\0" "2", 3)},
      {"empty text", "a", "", "not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gXML.ReadNode(c.path, c.text), c.expected);
    // The reader's indexed lookup gives the same.
    EXPECT_EQ(QelConfigXmlIndex(c.text).ReadNode(c.path), c.expected);
  }
}

// A locale with a decimal comma, as a host program may select it; the build
// generates one where the system has the locale sources.
class CommaLocale {
 public:
  CommaLocale() {
    const char* old = std::setlocale(LC_ALL, nullptr);
    // Copied at once, since the next setlocale call may overwrite the string that old points to.
    mOld = old == nullptr ? "C" : old;
    // A failed call returns null and leaves the locale as it was.
    mActive = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  }
  // The locale belongs to the whole process; restoring it here also covers a test that returns
  // early.
  ~CommaLocale() { std::setlocale(LC_ALL, mOld.c_str()); }
  bool Active() const { return mActive; }

 private:
  std::string mOld;
  bool mActive = false;
};

TEST(ConfigXmlText, HostLocaleChangesNoNumber) {
  CommaLocale locale;
  if (!locale.Active()) GTEST_SKIP() << "no de_DE.UTF-8 locale on this system";
  // Without this check a locale that still uses a point would let the rest pass and prove nothing.
  ASSERT_EQ(Printf("%f", 0.5), "0,500000");  // the locale is really in force

  QelConfigCollection service(QelBuildSide::Service);
  BuildEdgeScenario(service);
  const std::string text = service.ToXml();
  EXPECT_TRUE(SameText(text, ReadGolden("edge_service_1.xml")));

  EXPECT_EQ(gXML.StrToFloat("0.5"), 0.5);
  EXPECT_EQ(gXML.StrToFloat("1e3"), 1000.0);
  QelConfigCollection library(QelBuildSide::Library);
  library.FromXml(text, QEL_XML_MODE_FULL);
  library.FromXml(text, QEL_XML_MODE_SETTINGS);
  // A parser that followed the locale would stop at the point and read 0 for 0.5 and 255 for
  // 255.5.
  const QelConfig& d = library.DeviceAt(0);
  EXPECT_EQ(d.Registers().CalCoeff().ElementGet(1), 65536u);
  EXPECT_EQ(d.Registers().MicCoordX().ElementGet(0), 0x8005u);
  EXPECT_EQ(d.Settings().Fd().WindowCoeff()[1], 0.5f);
  EXPECT_EQ(d.Array().Camera().Properties().GetProperty(6).Maximum(), 255.5);
}

}  // namespace
