// The configuration XML reader: round trips, what each mode touches, missing
// elements, errors and the bounds of counts taken from a text.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/config/config_collection.h"
#include "common/config/config_xml.h"
#include "tests/config/xml_fixtures.h"
#include "tests/support/thrown_code.h"

namespace {

// Used for a count taken from a text that exceeds its bound, and for a register write that would
// raise the channel count above 16384.
constexpr QelErrorCode kParamOutOfRange = 0x23200207;
// The text announces a different number of arrays than a collection that already has devices.
constexpr QelErrorCode kIncompatible = 0x23200203;
// The rate is not one of those the configuration's current family offers; a missing rate ends here
// too.
constexpr QelErrorCode kSampleRate = 0x23200208;
constexpr QelErrorCode kBlockSize = 0x23250207;
constexpr QelErrorCode kInvalidParameter = 0x23200212;

// A configuration whose identity, calibration, coordinates and camera all
// survive a text; with settings, also non-default acquisition settings (and
// 32-bit values above 2^31).
void BuildRoundTrip(QelConfigCollection& c, bool settings) {
  // Exactly one device, because the reading side is compared through DeviceAt(0) and takes its
  // device count from the text.
  c.SetNumDevices(1);
  QelConfig& d = c.DeviceAt(0);
  QelConfigRegisters& r = d.Registers();
  QelConfigArray& a = d.Array();
  a.Model = "QA-64";
  a.Desc = "Round trip";
  a.Variant = "V2";
  a.Sn = "A77";
  a.Controller().Model = "QC-2";
  a.Controller().Desc = "Board";
  a.Controller().Sn = "C1";
  a.Controller().FlashFormat = 2;
  // The family is written before any sample rate. Choosing a family moves the rate to that
  // family's first one, and a rate is accepted only if the current family has it.
  r.RegisterSet(QEL_REG_SR_LIST, 2);
  // These values survive the six decimals of the text. 12345 / 65536 is 0.18836975, written as
  // 0.188370, which gives 12345.02 on the way back and is truncated to 12345. A value such as
  // 65537 would come back as 65536 and break the comparison of the texts.
  SetTable(r, QEL_REG_CAL_COEFF, r.CalCoeff(), {65536, 0, 32768, 0x3FFFF, 12345});
  // As many coordinates as channels (40), both signs, none negative zero.
  std::vector<uint32_t> x, y;
  for (uint32_t i = 0; i < 40; ++i) {
    // Bit 15 is the sign and the low 15 bits are the magnitude. For i = 0 this gives 0x8001, for i
    // = 1 it gives 812. The largest product, 39 * 811 + 1 = 31630, still fits in 15 bits, and the
    // added 1 keeps the magnitude from being zero.
    x.push_back(((i * 811 + 1) & 0x7FFF) | (i % 3 == 0 ? 0x8000 : 0));
    y.push_back(((i * 97 + 5) & 0x7FFF) | (i % 2 == 0 ? 0x8000 : 0));
  }
  SetTable(r, QEL_REG_MICS_X, r.MicCoordX(), x);
  SetTable(r, QEL_REG_MICS_Y, r.MicCoordY(), y);
  QelConfigCamera& cam = a.Camera();
  cam.Model = "Cam";
  cam.Mfg = "Maker";
  cam.Sn = "77";
  cam.UsbName = "USB 2";
  // Brightness, saturation and gain are in hundredths, negative ones in two's complement: 12749 is
  // 127.49, -100 is -1.00 and 25550 is 255.50.
  const std::pair<uint32_t, uint32_t> cameraRegisters[] = {
      {QEL_REG_CAMERA_ID, 1}, {QEL_REG_CAMERA_EN, 1},     {QEL_REG_CAMERA_CAL_EN, 0},     {QEL_REG_RES_CODE, 300},
      {QEL_REG_PIX_X, 1920},  {QEL_REG_PIX_Y, 1080},      {QEL_REG_IMAGE_FORMAT, 2},      {QEL_REG_JPG_COMPRESSION, 80},
      {QEL_REG_PNG_COMPRESSION, 9}, {QEL_REG_COLOR_MODE, 0}, {QEL_REG_NFRAMES, 4},        {QEL_REG_BRIGHTNESS, 12749},
      {QEL_REG_SATURATION, static_cast<uint32_t>(-100)}, {QEL_REG_GAIN, 25550},
  };
  for (const auto& [reg, value] : cameraRegisters) r.RegisterSet(reg, value);
  // The ranges are set through the property objects, since the table above carries register words
  // only.
  cam.Properties().GetProperty(0).SetRange(-64.0, 64.0);
  cam.Properties().GetProperty(3).SetRange(-1.5, 1.5);
  cam.Properties().GetProperty(6).SetRange(0.0, 255.5);
  // Full mode does not read the acquisition settings. A test that reads in that mode alone must
  // leave them at their defaults, or the library would write a different text than the service
  // did.
  if (!settings) return;
  // The rate 102400 relies on family 2 having been selected above.
  const std::pair<uint32_t, uint32_t> settingRegisters[] = {
      {QEL_REG_SAMPLE_RATE, 102400}, {QEL_REG_BLOCKSIZE, 2048},   {QEL_REG_TD_EN, 0},
      {QEL_REG_FRAME_ORDER, 1},      {QEL_REG_SKIP, 5},           {QEL_REG_TAKE, 2},
      {QEL_REG_TD_BUFFER_FRAMES, QEL_REG_UNSET}, {QEL_REG_FD_EN, 1}, {QEL_REG_FFT_OVERLAP, 1},
      {QEL_REG_FD_BUFFER_FRAMES, 0xFFFFFFFF},    {QEL_REG_FFT_WINDOW, 1}, {QEL_REG_CAL_EN, 1},
  };
  for (const auto& [reg, value] : settingRegisters) r.RegisterSet(reg, value);
  // Binary fractions of at most three decimals, so printing and reading them loses nothing.
  const float window[] = {0.5f, 0.25f, 1.0f, 0.125f};
  d.Settings().Fd().AddWindowCoeff(window, 4);
}

// Compares text with text instead of field by field: the service writes, an empty library
// collection reads, and the library writes again. A value that is written but not read back, or
// read into the wrong place, shows as a difference between the two texts.
TEST(ConfigXmlReader, ServiceTextReadByTheLibraryWritesTheSameText) {
  const struct {
    const char* name;
    bool settings;
    std::vector<uint32_t> modes;
  } cases[] = {
      {"full description", false, {QEL_XML_MODE_FULL}},
      {"full description, then settings", true, {QEL_XML_MODE_FULL, QEL_XML_MODE_SETTINGS}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QelConfigCollection service(QelBuildSide::Service);
    BuildRoundTrip(service, c.settings);
    const std::string text = service.ToXml();
    QelConfigCollection library(QelBuildSide::Library);
    // The order of the modes matters. The full read creates the device and selects its family;
    // only then is the settings read able to store 102400, which a new configuration in family 0
    // would refuse.
    for (uint32_t mode : c.modes) library.FromXml(text, mode);
    ASSERT_EQ(library.GetNumDevices(), 1u);
    EXPECT_EQ(library.ServiceVersion(), QEL_BUILD_VERSION);
    // The library keeps its own version in this slot, while the service version above comes from
    // the text.
    EXPECT_EQ(library.DllVersion(), QEL_BUILD_VERSION);
    // Everything but the library's own version block comes back.
    EXPECT_TRUE(SameText(library.ToXml(), WithDllVersion(text, QEL_BUILD_VERSION)));
  }
}

TEST(ConfigXmlReader, GoldenTextsInFullMode) {
  QelConfigCollection fresh(QelBuildSide::Library);
  fresh.FromXml(ReadGolden("new_library_2.xml"), QEL_XML_MODE_FULL);
  ASSERT_EQ(fresh.GetNumDevices(), 2u);
  // This text was written by a library, which has no service version of its own, so the unset
  // version is what comes back.
  EXPECT_EQ(fresh.ServiceVersion(), QEL_VERSION_NONE);
  for (uint32_t i = 0; i < 2; ++i) {
    const QelConfigRegisters& r = fresh.DeviceAt(i).Registers();
    // The calibration table is sized by its own count in the text and not by the channel count.
    EXPECT_EQ(r.CalCoeff().NumElements(), 1024u);
    // The channel count of the text (40) sizes the coordinate tables.
    EXPECT_EQ(r.MicCoordX().NumElements(), 40u);
    EXPECT_EQ(r.MicCoordY().NumElements(), 40u);
    EXPECT_EQ(r.RegisterGet(QEL_REG_SAMPLE_RATE), 50000u);
    EXPECT_EQ(fresh.DeviceAt(i).Array().Sn, "-1");
    EXPECT_EQ(fresh.DeviceAt(i).Array().Variant, "not found");
  }

  QelConfigCollection edge(QelBuildSide::Library);
  edge.FromXml(ReadGolden("edge_service_1.xml"), QEL_XML_MODE_FULL);
  const QelConfig& d = edge.DeviceAt(0);
  const QelConfigRegisters& r = d.Registers();
  EXPECT_EQ(edge.ServiceVersion(), QEL_BUILD_VERSION);
  // 65537 is written as 1.000015 and truncated to 65536 on the way back.
  ASSERT_EQ(r.CalCoeff().NumElements(), 3u);
  EXPECT_EQ(r.CalCoeff().ElementGet(0), 65536u);
  // The first two coefficients end up equal although they were different before they were written:
  // the six decimals cannot tell 65537 from 65536 after truncation.
  EXPECT_EQ(r.CalCoeff().ElementGet(1), 65536u);
  EXPECT_EQ(r.CalCoeff().ElementGet(2), 0x8000u);
  const uint32_t x[] = {0x8005, 5, 0x7FFF, 0};  // negative zero comes back as 0
  const uint32_t y[] = {0, 0x7FFF, 5, 0x8005};
  ASSERT_EQ(r.MicCoordX().NumElements(), 4u);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(r.MicCoordX().ElementGet(i), x[i]) << i;
    EXPECT_EQ(r.MicCoordY().ElementGet(i), y[i]) << i;
  }
  EXPECT_EQ(r.RegisterGet(QEL_REG_SR_LIST), 1u);
  EXPECT_EQ(r.RegisterGet(QEL_REG_SAMPLE_RATE), 51200u);  // the family's first rate, not the text's
  EXPECT_EQ(r.RegisterGet(QEL_REG_BRIGHTNESS), 12749u);
  // -64.00 in hundredths.
  EXPECT_EQ(r.RegisterGet(QEL_REG_CONTRAST), static_cast<uint32_t>(-6400));
  EXPECT_EQ(r.RegisterGet(QEL_REG_GAIN), QEL_CAMERA_PROPERTY_UNSET);
  EXPECT_EQ(d.Array().Camera().Properties().GetProperty(6).Maximum(), 255.5);
  // An empty string, as against the words not found that a missing element leaves.
  EXPECT_EQ(d.Array().Variant, "");
  EXPECT_EQ(d.Array().Controller().FlashFormat, 2u);
  EXPECT_EQ(d.Settings().Fd().NumWindowCoeff(), 0u);  // settings are not read in this mode
  EXPECT_EQ(d.Settings().Td().LogPath, "");
}

// Every value a configuration holds, by name, to see what a read changed.
std::map<std::string, std::string> Snapshot(const QelConfig& d) {
  // The keys depend only on fixed register numbers, names and property indices, never on the
  // values, so two snapshots hold the same keys. Changed relies on this when it looks a name up in
  // the second map.
  std::map<std::string, std::string> items;
  const QelConfigRegisters& r = d.Registers();
  for (uint32_t reg = 0; reg < QEL_NUM_REGISTERS; ++reg) items["reg " + std::to_string(reg)] = std::to_string(r.RegisterGet(reg));
  for (const QelConfigDwordArray* table : {&r.CalCoeff(), &r.MicCoordX(), &r.MicCoordY(), &r.CameraCal()}) {
    std::string values;
    // The comma after each element makes a change of length visible as well as a change of value:
    // {1, 2} gives 1,2, and {12} gives 12,.
    for (uint32_t i = 0; i < table->NumElements(); ++i) values += std::to_string(table->ElementGet(i)) + ",";
    items[table->Name()] = values;
  }
  const QelConfigArray& a = d.Array();
  items["array Model"] = a.Model;
  items["array Desc"] = a.Desc;
  items["array Variant"] = a.Variant;
  items["array Sn"] = a.Sn;
  items["controller Model"] = a.Controller().Model;
  items["controller Desc"] = a.Controller().Desc;
  items["controller Sn"] = a.Controller().Sn;
  items["FlashFormat"] = std::to_string(a.Controller().FlashFormat);
  items["camera Model"] = a.Camera().Model;
  items["camera Mfg"] = a.Camera().Mfg;
  items["camera Sn"] = a.Camera().Sn;
  items["camera UsbName"] = a.Camera().UsbName;
  items["TD path"] = d.Settings().Td().LogPath;
  items["FD path"] = d.Settings().Fd().LogPath;
  items["image path"] = a.Camera().ImageLogPath;
  std::string window;
  for (uint32_t i = 0; i < d.Settings().Fd().NumWindowCoeff(); ++i) window += gXML.FloatToStr(d.Settings().Fd().WindowCoeff()[i]);
  items["window"] = window;
  for (int i = 0; i < QEL_NUM_CAMERA_PROPERTIES; ++i) {
    const QelConfigCameraProperty& p = a.Camera().Properties().GetProperty(i);
    // Both ends of a range share one entry, so a change to either is reported under the same name.
    items["range " + std::to_string(i)] = gXML.FloatToStr(p.Minimum()) + ".." + gXML.FloatToStr(p.Maximum());
  }
  return items;
}

std::set<std::string> Changed(const std::map<std::string, std::string>& before,
                              const std::map<std::string, std::string>& after) {
  // Walks the names of the first snapshot; at() throws if the second lacks one, so a missing entry
  // cannot pass as unchanged.
  std::set<std::string> names;
  for (const auto& [name, value] : before) {
    if (after.at(name) != value) names.insert(name);
  }
  // Derived registers (format word, sample-rate code) follow their sources.
  names.erase("reg 38");
  names.erase("reg 71");
  return names;
}

// Values that differ from the edge scenario's in every item either mode
// reads.
void BuildOtherValues(QelConfig& d, uint32_t family, uint32_t rate) {
  // An item that already equalled the text's value would not be reported as changed even if it had
  // been read. A value altered here must therefore stay different from the one in
  // edge_service_1.xml.
  QelConfigRegisters& r = d.Registers();
  QelConfigArray& a = d.Array();
  a.Model = "M";
  a.Desc = "D";
  a.Variant = "V";
  a.Sn = "S";
  a.Controller().Model = "CM";
  a.Controller().Desc = "CD";
  a.Controller().Sn = "CS";
  a.Controller().FlashFormat = 1;
  a.Camera().Model = "m";
  a.Camera().Mfg = "f";
  a.Camera().Sn = "s";
  a.Camera().UsbName = "u";
  // Neither mode reads the three log paths: they are absent from both expected sets in the test
  // below. Giving them content here makes an unwanted overwrite show up.
  d.Settings().Td().LogPath = "td";
  d.Settings().Fd().LogPath = "fd";
  a.Camera().ImageLogPath = "img";
  // Has to come before the table, whose rate must belong to this family. Written afterwards, the
  // family would move the rate to its own first one and undo the entry.
  r.RegisterSet(QEL_REG_SR_LIST, family);
  const std::pair<uint32_t, uint32_t> registers[] = {
      {QEL_REG_VHDL_VER, 0x10203},  {QEL_REG_LAST_MIC, 1},      {QEL_REG_SAMPLE_RATE, rate}, {QEL_REG_BLOCKSIZE, 512},
      {QEL_REG_TD_EN, 0},           {QEL_REG_FRAME_ORDER, 1},   {QEL_REG_SKIP, 3},           {QEL_REG_TAKE, 2},
      {QEL_REG_TD_BUFFER_FRAMES, 9}, {QEL_REG_FD_EN, 0},        {QEL_REG_FFT_OVERLAP, 0},    {QEL_REG_FD_BUFFER_FRAMES, 8},
      {QEL_REG_FFT_WINDOW, 2},      {QEL_REG_CAL_EN, 0},        {QEL_REG_CAMERA_ID, 5},      {QEL_REG_CAMERA_EN, 0},
      {QEL_REG_CAMERA_CAL_EN, 0},   {QEL_REG_RES_CODE, 200},    {QEL_REG_PIX_X, 640},        {QEL_REG_PIX_Y, 480},
      {QEL_REG_IMAGE_FORMAT, 3},    {QEL_REG_JPG_COMPRESSION, 50}, {QEL_REG_PNG_COMPRESSION, 6}, {QEL_REG_COLOR_MODE, 0},
      {QEL_REG_NFRAMES, 10},
  };
  for (const auto& [reg, value] : registers) r.RegisterSet(reg, value);
  for (uint32_t i = 0; i < 7; ++i) {
    // Seven different words, 100 to 106, so that two properties swapped by the reader would not
    // look alike. They stand for 1.00 to 1.06.
    r.RegisterSet(QEL_REG_BRIGHTNESS + i, 100 + i);
    a.Camera().Properties().GetProperty(static_cast<int>(i)).SetRange(1.0, 2.0);
  }
  // Two elements each, where the text brings three coefficients and four coordinate pairs, so the
  // lengths change along with the values.
  SetTable(r, QEL_REG_CAL_COEFF, r.CalCoeff(), {1, 2});
  SetTable(r, QEL_REG_MICS_X, r.MicCoordX(), {1, 2});
  SetTable(r, QEL_REG_MICS_Y, r.MicCoordY(), {3, 4});
  const float window[] = {0.25f};
  d.Settings().Fd().AddWindowCoeff(window, 1);
}

// The decimal value is multiplied by 100 and cut towards zero, with a correction for products that
// fall just short of a whole number. Plain truncation would make 12748 of 127.49, and rounding
// would make 30 of 0.299. The upper limit is a product of 2147483647; one hundredth more gives the
// unset word, as nan does, while text that is no number gives 0.
TEST(ConfigXmlReader, CameraPropertyValuesFromText) {
  const struct {
    const char* text;
    uint32_t word;
  } cases[] = {
      {"127.490000", 12749},  // 127.49 x 100 computes just below 12749
      {"0.290000", 29},
      {"-64.000000", static_cast<uint32_t>(-6400)},
      {"-0.010000", static_cast<uint32_t>(-1)},
      {"0.299", 29},  // more decimals than a register holds are cut off
      {"-0.299", static_cast<uint32_t>(-29)},
      {"21474836.470000", 0x7FFFFFFF},
      {"21474836.480000", QEL_CAMERA_PROPERTY_UNSET},  // beyond the register
      {"2004318071.000000", QEL_CAMERA_PROPERTY_UNSET},
      {"nan", QEL_CAMERA_PROPERTY_UNSET},
      {"not found", 0},
  };
  const std::string edge = ReadGolden("edge_service_1.xml");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    QelConfigCollection collection(QelBuildSide::Library);
    // The replaced element is the brightness, which is the register checked below.
    collection.FromXml(ReplaceContent(edge, "Value", c.text), QEL_XML_MODE_FULL);
    EXPECT_EQ(collection.DeviceAt(0).Registers().RegisterGet(QEL_REG_BRIGHTNESS), c.word);
  }
}

// Fills a configuration with foreign values, reads the text in one mode and compares the names of
// the changed items with an exact set. An item read by mistake and an item left out by mistake
// both fail the test.
TEST(ConfigXmlReader, EachModeTouchesOnlyItsOwnValues) {
  // Reg 144 is listed here as well as in the settings set, because a change of family changes the
  // rate even though this mode does not read the rate element.
  std::set<std::string> fullMode = {
      "CalCoeff", "MicCoordX", "MicCoordY", "array Model", "array Desc", "array Variant", "array Sn",
      "controller Model", "controller Desc", "controller Sn", "FlashFormat", "reg 72", "reg 144", "camera Model",
      "camera Mfg", "camera Sn", "camera UsbName", "reg 160", "reg 161", "reg 164", "reg 166", "reg 168", "reg 169",
      "reg 170", "reg 171", "reg 174", "reg 208", "reg 209"};
  // Each of the seven properties brings a register, 210 to 216, and a range.
  for (int i = 0; i < 7; ++i) {
    fullMode.insert("reg " + std::to_string(210 + i));
    fullMode.insert("range " + std::to_string(i));
  }
  const struct {
    const char* name;
    uint32_t mode;
    // The settings case starts in family 1 because its text asks for 32000, which family 0
    // refuses. The full case starts in family 0 so that the change to family 1 can be seen, and
    // its 25000 is a rate of that first family.
    uint32_t family;
    uint32_t rate;
    std::set<std::string> changed;
    uint32_t rateAfter;
  } cases[] = {
      {"settings only", QEL_XML_MODE_SETTINGS, 1, 25600,
       {"reg 144", "reg 145", "reg 148", "reg 136", "reg 84", "reg 83", "reg 155", "reg 149", "reg 150", "reg 154",
        "reg 130", "window", "reg 68"},
       32000},
      // The rate changes only through the family: to its first rate.
      {"full description", QEL_XML_MODE_FULL, 0, 25000, fullMode, 51200},
  };
  const std::string text = ReadGolden("edge_service_1.xml");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QelConfigCollection collection(QelBuildSide::Library);
    collection.SetNumDevices(1);
    QelConfig& d = collection.DeviceAt(0);
    BuildOtherValues(d, c.family, c.rate);
    // Taken after the foreign values are in place, so writing them does not count as a change.
    const auto before = Snapshot(d);
    collection.FromXml(text, c.mode);
    EXPECT_EQ(Changed(before, Snapshot(d)), c.changed);
    EXPECT_EQ(d.Registers().RegisterGet(QEL_REG_SAMPLE_RATE), c.rateAfter);
  }
}

// Returns its argument so that calls can be chained. The family is set here because settings mode
// does not read it but checks the rate against it. With n = 0 the collection stays empty and a
// full read creates the devices the text announces.
QelConfigCollection& WithDevices(QelConfigCollection& c, uint32_t n, uint32_t family) {
  c.SetNumDevices(n);
  for (uint32_t i = 0; i < n; ++i) c.DeviceAt(i).Registers().RegisterSet(QEL_REG_SR_LIST, family);
  return c;
}

// A missing number is stored as 0, a missing string as not found, and the read goes on. Removing
// an element takes away everything inside it, so one removal can test a whole group, such as the
// camera.
TEST(ConfigXmlReader, MissingElementsStoreZeroOrNotFound) {
  const std::string edge = ReadGolden("edge_service_1.xml");
  const struct {
    const char* name;
    std::string text;
    uint32_t mode;
    std::function<void(const QelConfigCollection&)> check;
  } cases[] = {
      {"settings without version information", RemoveElement(edge, "VersionInfo"), QEL_XML_MODE_SETTINGS,
       [](const QelConfigCollection& c) {
         // Zero and not the unset version: the missing element is read and stored like any other
         // number. The settings after it are still taken over.
         EXPECT_EQ(c.ServiceVersion(), 0u);
         EXPECT_EQ(c.DeviceAt(0).Registers().RegisterGet(QEL_REG_SAMPLE_RATE), 32000u);
       }},
      {"no calibration count", RemoveElement(edge, "NumCoeff"), QEL_XML_MODE_FULL,
       [](const QelConfigCollection& c) { EXPECT_EQ(c.DeviceAt(0).Registers().CalCoeff().NumElements(), 0u); }},
      {"no camera", RemoveElement(edge, "Camera"), QEL_XML_MODE_FULL,
       [](const QelConfigCollection& c) {
         const QelConfigCamera& cam = c.DeviceAt(0).Array().Camera();
         EXPECT_EQ(cam.Model, "not found");
         EXPECT_EQ(cam.UsbName, "not found");
         EXPECT_EQ(cam.Registers().RegisterGet(QEL_REG_CAMERA_ID), 0u);
         EXPECT_EQ(cam.Registers().RegisterGet(QEL_REG_PIX_X), 0u);
         // Zero, not the unset word that a new configuration holds here: the missing value
         // overwrites it.
         EXPECT_EQ(cam.Registers().RegisterGet(QEL_REG_BRIGHTNESS), 0u);
         EXPECT_EQ(cam.Properties().GetProperty(6).Maximum(), 0.0);
         EXPECT_EQ(c.DeviceAt(0).Registers().MicCoordX().NumElements(), 4u);  // read on after it
       }},
      {"custom window without coefficients", RemoveElement(edge, "CustomWindow"), QEL_XML_MODE_SETTINGS,
       [](const QelConfigCollection& c) {
         // The window choice and its coefficients are read separately, so the custom window stays
         // selected with nothing to apply.
         EXPECT_EQ(c.DeviceAt(0).Registers().RegisterGet(QEL_REG_FFT_WINDOW), 1u);
         EXPECT_EQ(c.DeviceAt(0).Settings().Fd().NumWindowCoeff(), 0u);
       }},
      // First match along the path: the next Model behind Array0 is the
      // controller's.
      {"array model missing", RemoveElement(edge, "Model"), QEL_XML_MODE_FULL,
       [](const QelConfigCollection& c) { EXPECT_EQ(c.DeviceAt(0).Array().Model, "QC-1"); }},
      {"unreadable array serial number", ReplaceContent(edge, "Sn", "bad config value"), QEL_XML_MODE_FULL,
       [](const QelConfigCollection& c) {
         const QelConfigArray& a = c.DeviceAt(0).Array();
         // The marker text in the serial number makes the array take the controller's identity
         // during the read, by the rule of InfoCheck.
         EXPECT_EQ(a.Sn, "C999");
         EXPECT_EQ(a.Model, "QC-1");
         EXPECT_EQ(a.Desc, "Controller board");
         EXPECT_EQ(a.Variant, "");
       }},
      {"empty text", "", QEL_XML_MODE_FULL,
       [](const QelConfigCollection& c) {
         // An empty text announces 0 arrays, which matches a collection without devices, so this
         // is no error.
         EXPECT_EQ(c.GetNumDevices(), 0u);
         EXPECT_EQ(c.ServiceVersion(), 0u);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QelConfigCollection collection(QelBuildSide::Library);
    // The empty text needs an empty collection: against one device its count of 0 would be refused
    // as incompatible.
    if (!c.text.empty()) WithDevices(collection, 1, 1);
    collection.FromXml(c.text, c.mode);
    c.check(collection);
  }
}

TEST(ConfigXmlReader, AValueIsNeverTakenFromAnotherArray) {
  const std::vector<uint32_t> kCoeff0 = {65536, 32768, 16384};
  const std::vector<uint32_t> kCoeff1 = {98304, 49152, 24576, 12288};
  QelConfigCollection service(QelBuildSide::Service);
  service.SetNumDevices(2);
  for (uint32_t i = 0; i < 2; ++i) {
    service.DeviceAt(i).Array().Sn = "S" + std::to_string(i);
    // Both arrays hold 7, so a 0 in the first one after its element is removed can only mean that
    // the second one's value was not borrowed.
    service.DeviceAt(i).Registers().RegisterSet(QEL_REG_SKIP, 7);
  }
  service.DeviceAt(1).Array().Variant = "V1";
  const std::string text = service.ToXml();
  // Makes sure that the text has the shape the test needs: the variant of the first array is not
  // written, and the first one found lies in Array1.
  ASSERT_GT(text.find("<Variant>"), text.find("<Array1>"));

  QelConfigCollection library(QelBuildSide::Library);
  library.FromXml(text, QEL_XML_MODE_FULL);
  EXPECT_EQ(library.DeviceAt(0).Array().Variant, "not found");
  EXPECT_EQ(library.DeviceAt(1).Array().Variant, "V1");

  // Removes the first Skip, the one of Array0. The same collection is used again because settings
  // mode needs the two devices that the full read created.
  library.FromXml(RemoveElement(text, "Skip"), QEL_XML_MODE_SETTINGS);
  EXPECT_EQ(library.DeviceAt(0).Registers().RegisterGet(QEL_REG_SKIP), 0u);
  EXPECT_EQ(library.DeviceAt(1).Registers().RegisterGet(QEL_REG_SKIP), 7u);
}

// The text with more inserted just before the first occurrence of `before`
// behind `after`.
std::string InsertBefore(std::string text, std::string_view before, std::string_view more, std::string_view after = {}) {
  // The search starts where the marker begins. A marker that is not in the text gives npos, a
  // search from there finds nothing, and the missing tag is reported below.
  const size_t at = text.find(before, after.empty() ? 0 : text.find(after));
  // The failure is recorded without ending the test, and the text is returned unchanged.
  if (at == std::string::npos) ADD_FAILURE() << "no " << before;
  else text.insert(at, more);
  return text;
}

// Elements a text announces but does not hold, holds twice, or holds where
// the lookup does not expect them: each read as the first match along the
// path gives it.
TEST(ConfigXmlReader, CountsDuplicatesAndMisplacedElements) {
  const std::string edge = ReadGolden("edge_service_1.xml");
  // Two arrays of small tables; Array1 alone has a variant and a fourth
  // calibration coefficient.
  const std::vector<uint32_t> kCoeff0 = {65536, 32768, 16384};
  // All of these are whole multiples of 1/16 of 65536, such as 12288 for 0.1875, so the six
  // decimals hold them exactly and the expected values need no allowance for truncation.
  const std::vector<uint32_t> kCoeff1 = {98304, 49152, 24576, 12288};
  QelConfigCollection service(QelBuildSide::Service);
  service.SetNumDevices(2);
  for (uint32_t i = 0; i < 2; ++i) {
    QelConfigRegisters& r = service.DeviceAt(i).Registers();
    // Last index 1 means two channels, which matches the two coordinates of each table.
    r.RegisterSet(QEL_REG_LAST_MIC, 1);
    SetTable(r, QEL_REG_CAL_COEFF, r.CalCoeff(), i == 0 ? kCoeff0 : kCoeff1);
    SetTable(r, QEL_REG_MICS_X, r.MicCoordX(), {10, 20});
    SetTable(r, QEL_REG_MICS_Y, r.MicCoordY(), {30, 40});
  }
  service.DeviceAt(1).Array().Variant = "V1";
  // Array0 announces a fourth coefficient; a stray end tag of Array0 behind
  // Array1 lets its lookups run on into Array1.
  const std::string twoArrays = ReplaceContent(service.ToXml(), "NumCoeff", "4");
  // Only the first array's range is widened; the elements themselves stay where they were.
  const std::string strayEnd = InsertBefore(twoArrays, "</Arrays>", "</Array0>\r\n");
  const auto calibration = [](const QelConfig& d) {
    std::vector<uint32_t> values;
    for (uint32_t i = 0; i < d.Registers().CalCoeff().NumElements(); ++i) values.push_back(d.Registers().CalCoeff().ElementGet(i));
    return values;
  };
  const auto coordinates = [](const QelConfig& d) {
    std::vector<uint32_t> values;
    // Pairs each x with its y, so {10, 20} and {30, 40} come out as 10, 30, 20, 40. The loop is
    // bounded by the length of the x table alone.
    for (uint32_t i = 0; i < d.Registers().MicCoordX().NumElements(); ++i) {
      values.push_back(d.Registers().MicCoordX().ElementGet(i));
      values.push_back(d.Registers().MicCoordY().ElementGet(i));
    }
    return values;
  };
  // The calibration's Coeff2 renamed Coeff16383 (the window's stays).
  std::string lastIndexOnly = ReplaceContent(edge, "NumCoeff", "16384");
  for (const char* tag : {"<Coeff2>", "</Coeff2>"}) {
    const std::string_view name(tag);
    // Drops the last two characters, the digit and the bracket, and adds the new index: <Coeff2>
    // becomes <Coeff16383>, and the end tag changes in the same way. Both have to be renamed, or
    // the element would no longer have a matching end.
    lastIndexOnly.replace(lastIndexOnly.find(name), name.size(), std::string(name.substr(0, name.size() - 2)) + "16383>");
  }

  const struct {
    const char* name;
    std::string text;
    uint32_t mode;
    // 0 leaves the collection empty, so that the text itself decides how many devices there are; 1
    // matches the single array of the edge text.
    uint32_t devices;
    std::function<void(const QelConfigCollection&)> check;
  } cases[] = {
      {"more coefficients announced than held", ReplaceContent(edge, "NumCoeff", "6"), QEL_XML_MODE_FULL, 1,
       [&](const QelConfigCollection& c) {
         // The announced count sets the length of the table, and indices without an element read
         // as 0.
         EXPECT_EQ(calibration(c.DeviceAt(0)), (std::vector<uint32_t>{65536, 65536, 0x8000, 0, 0, 0}));
       }},
      {"fewer coefficients announced than held", ReplaceContent(edge, "NumCoeff", "2"), QEL_XML_MODE_FULL, 1,
       [&](const QelConfigCollection& c) { EXPECT_EQ(calibration(c.DeviceAt(0)), (std::vector<uint32_t>{65536, 65536})); }},
      {"only the last index of 16384 held", lastIndexOnly, QEL_XML_MODE_FULL, 1,
       [&](const QelConfigCollection& c) {
         const std::vector<uint32_t> values = calibration(c.DeviceAt(0));
         // Stops this check before the fixed indices below are used on a shorter vector.
         ASSERT_EQ(values.size(), 16384u);
         EXPECT_EQ(values[1], 65536u);
         // The gap: index 2 no longer exists in the text, while its value now sits at 16383.
         EXPECT_EQ(values[2], 0u);
         EXPECT_EQ(values[16383], 0x8000u);
       }},
      {"more microphones announced than held", ReplaceContent(edge, "NumMics", "6"), QEL_XML_MODE_FULL, 1,
       [&](const QelConfigCollection& c) {
         // Four held pairs followed by two pairs of zeros for the microphones that are only
         // announced.
         EXPECT_EQ(coordinates(c.DeviceAt(0)),
                   (std::vector<uint32_t>{0x8005, 0, 5, 0x7FFF, 0x7FFF, 5, 0, 0x8005, 0, 0, 0, 0}));
       }},
      {"a value held twice: the first", InsertBefore(edge, "<SampleRate>", "<SampleRate>25600</SampleRate>\r\n"),
       QEL_XML_MODE_SETTINGS, 1,
       [](const QelConfigCollection& c) { EXPECT_EQ(c.DeviceAt(0).Registers().RegisterGet(QEL_REG_SAMPLE_RATE), 25600u); }},
      {"a value held twice: the second is not read",
       InsertBefore(edge, "<BlockSize>", "<SampleRate>25600</SampleRate>\r\n"), QEL_XML_MODE_SETTINGS, 1,
       [](const QelConfigCollection& c) { EXPECT_EQ(c.DeviceAt(0).Registers().RegisterGet(QEL_REG_SAMPLE_RATE), 32000u); }},
      // Nesting is not checked: the camera's settings lie inside the array's.
      {"a value only in the camera's settings",
       InsertBefore(RemoveElement(edge, "SampleRate"), "<Id>", "<SampleRate>25600</SampleRate>\r\n", "<Camera>"),
       QEL_XML_MODE_SETTINGS, 1,
       [](const QelConfigCollection& c) { EXPECT_EQ(c.DeviceAt(0).Registers().RegisterGet(QEL_REG_SAMPLE_RATE), 25600u); }},
      {"two arrays: the first takes nothing of the second", twoArrays, QEL_XML_MODE_FULL, 0,
       [&](const QelConfigCollection& c) {
         // The fourth coefficient is 0 and not 12288, although Array1 holds a Coeff3 further on in
         // the text.
         EXPECT_EQ(calibration(c.DeviceAt(0)), (std::vector<uint32_t>{65536, 32768, 16384, 0}));
         EXPECT_EQ(c.DeviceAt(0).Array().Variant, "not found");
         EXPECT_EQ(calibration(c.DeviceAt(1)), kCoeff1);
       }},
      // The outer end tags are searched onward from the innermost end.
      {"two arrays, the first ended again behind the second", strayEnd, QEL_XML_MODE_FULL, 0,
       [&](const QelConfigCollection& c) {
         // With the stray end tag the range of Array0 reaches past Array1, so what Array0 lacks is
         // found there: Coeff3 with 12288 and the variant.
         EXPECT_EQ(calibration(c.DeviceAt(0)), (std::vector<uint32_t>{65536, 32768, 16384, 12288}));
         EXPECT_EQ(c.DeviceAt(0).Array().Variant, "V1");
         // The coordinates are still its own, because its elements come first in the text and the
         // first match wins.
         EXPECT_EQ(coordinates(c.DeviceAt(0)), (std::vector<uint32_t>{10, 30, 20, 40}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QelConfigCollection collection(QelBuildSide::Library);
    WithDevices(collection, c.devices, 1);
    collection.FromXml(c.text, c.mode);
    c.check(collection);
  }
}

// The read works through the text in order and stores as it goes. Each case checks the error code
// and then the same collection, to show what had been stored before the error and what came after
// it and was not reached.
TEST(ConfigXmlReader, ErrorsEndTheReadAndUndoNothing) {
  const std::string edge = ReadGolden("edge_service_1.xml");
  QelConfigCollection twoService(QelBuildSide::Service);
  twoService.SetNumDevices(2);
  twoService.DeviceAt(0).Registers().RegisterSet(QEL_REG_SR_LIST, 1);
  // Differs from the family's first rate, 51200, so a stored 32000 can be told apart from the rate
  // that a fresh family 1 configuration has.
  twoService.DeviceAt(0).Registers().RegisterSet(QEL_REG_SAMPLE_RATE, 32000);
  twoService.DeviceAt(1).Registers().RegisterSet(QEL_REG_SR_LIST, 1);
  twoService.DeviceAt(1).Registers().RegisterSet(QEL_REG_SKIP, 4);
  const std::string twoArrays = twoService.ToXml();  // Array1 at 51200 Hz

  const struct {
    const char* name;
    std::string text;
    uint32_t mode;
    uint32_t devices;
    uint32_t family;
    QelErrorCode code;
    std::function<void(const QelConfigCollection&)> check;
  } cases[] = {
      {"array count differs", ReplaceContent(edge, "NumArrays", "2"), QEL_XML_MODE_FULL, 1, 0, kIncompatible,
       [](const QelConfigCollection& c) {
         // The service version is stored before the array counts are compared.
         EXPECT_EQ(c.ServiceVersion(), QEL_BUILD_VERSION);  // only this changed
         EXPECT_EQ(c.GetNumDevices(), 1u);
         EXPECT_EQ(c.DeviceAt(0).Array().Model, "not found");
       }},
      // The refused rate is not kept (the register image restores it).
      {"rate outside the family", ReplaceContent(edge, "SampleRate", "51200"), QEL_XML_MODE_SETTINGS, 1, 0,
       kSampleRate,
       [](const QelConfigCollection& c) {
         // The value a new configuration in family 0 has; 51200 belongs to family 1.
         EXPECT_EQ(c.DeviceAt(0).Registers().RegisterGet(QEL_REG_SAMPLE_RATE), 50000u);
         EXPECT_EQ(c.DeviceAt(0).Registers().BlockSize(), 256u);  // not read
       }},
      {"missing rate", RemoveElement(edge, "SampleRate"), QEL_XML_MODE_SETTINGS, 1, 1, kSampleRate,
       [](const QelConfigCollection& c) {
         // The missing element reads as 0, which is refused like any other unsuitable rate, and
         // the family's first rate stays.
         EXPECT_EQ(c.DeviceAt(0).Registers().RegisterGet(QEL_REG_SAMPLE_RATE), 51200u);
       }},
      {"block size without a code", ReplaceContent(edge, "BlockSize", "100"), QEL_XML_MODE_SETTINGS, 1, 1, kBlockSize,
       [](const QelConfigCollection& c) {
         const QelConfigRegisters& r = c.DeviceAt(0).Registers();
         // Shows the order in the text: the rate is stored, the block size of 100 is refused, and
         // the FD switch behind it is not reached.
         EXPECT_EQ(r.RegisterGet(QEL_REG_SAMPLE_RATE), 32000u);  // read before it
         EXPECT_EQ(r.BlockSize(), 256u);
         EXPECT_EQ(r.RegisterGet(QEL_REG_FD_EN), 0u);  // not read
       }},
      {"first configuration refused, later ones not read", twoArrays, QEL_XML_MODE_SETTINGS, 2, 0, kSampleRate,
       [](const QelConfigCollection& c) {
         EXPECT_EQ(c.DeviceAt(0).Registers().RegisterGet(QEL_REG_SAMPLE_RATE), 50000u);
         // The text has 4 for this array, so 0 means that the read ended with the first one.
         EXPECT_EQ(c.DeviceAt(1).Registers().RegisterGet(QEL_REG_SKIP), 0u);
       }},
      {"unknown mode", edge, 3, 1, 1, kInvalidParameter,
       [](const QelConfigCollection& c) { EXPECT_EQ(c.ServiceVersion(), QEL_VERSION_NONE); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QelConfigCollection collection(QelBuildSide::Library);
    WithDevices(collection, c.devices, c.family);
    EXPECT_EQ(ThrownCode([&] { collection.FromXml(c.text, c.mode); }), c.code);
    c.check(collection);
  }
  // Earlier configurations keep what was read into them.
  QelConfigCollection partly(QelBuildSide::Library);
  // The two devices are put in different families: the first accepts its 32000, the second, back
  // in family 0, refuses the 25600 its array asks for.
  WithDevices(partly, 2, 1).DeviceAt(1).Registers().RegisterSet(QEL_REG_SR_LIST, 0);
  EXPECT_EQ(ThrownCode([&] { partly.FromXml(ReplaceContent(twoArrays, "SampleRate", "25600", "<Array1>"),
                                              QEL_XML_MODE_SETTINGS); }),
            kSampleRate);
  // The first device keeps its new rate although the call as a whole ended with an error. A caller
  // that catches the error has a partly updated collection.
  EXPECT_EQ(partly.DeviceAt(0).Registers().RegisterGet(QEL_REG_SAMPLE_RATE), 32000u);
  EXPECT_EQ(partly.DeviceAt(1).Registers().RegisterGet(QEL_REG_SAMPLE_RATE), 50000u);
}

// A count decides how much memory is reserved, so it is checked before a table is resized. The
// limit is 16384 for coefficients, microphones and window, and 255 for arrays. The cases take the
// largest accepted value, the first one above it, and values that a signed or 32-bit reading could
// mistake for something small.
TEST(ConfigXmlReader, CountsFromTheTextAreBounded) {
  const std::string edge = ReadGolden("edge_service_1.xml");
  // The text has a NumCoeff for the calibration and another for the window. These markers tell
  // which of them is replaced.
  const char* const calibration = "<Coefficients>";
  const char* const window = "<CustomWindow>";
  const struct {
    const char* name;
    const char* element;
    const char* after;
    const char* value;
    uint32_t mode;
    // 0 means that nothing is thrown.
    QelErrorCode code;
    std::function<void(const QelConfig&)> check;
  } cases[] = {
      {"negative calibration count", "NumCoeff", calibration, "-1", QEL_XML_MODE_FULL, kParamOutOfRange,
       [](const QelConfig& d) { EXPECT_EQ(d.Registers().CalCoeff().NumElements(), 1024u); }},
      {"calibration count above the bound", "NumCoeff", calibration, "16385", QEL_XML_MODE_FULL, kParamOutOfRange,
       [](const QelConfig& d) { EXPECT_EQ(d.Registers().CalCoeff().NumElements(), 1024u); }},
      {"calibration count of all 32 bits", "NumCoeff", calibration, "4294967295", QEL_XML_MODE_FULL, kParamOutOfRange,
       [](const QelConfig& d) { EXPECT_EQ(d.Registers().CalCoeff().NumElements(), 1024u); }},
      {"calibration count at the bound", "NumCoeff", calibration, "16384", QEL_XML_MODE_FULL, 0,
       [](const QelConfig& d) {
         EXPECT_EQ(d.Registers().CalCoeff().NumElements(), 16384u);
         // The three held coefficients are read as usual, and the remaining 16381 elements are
         // zero.
         EXPECT_EQ(d.Registers().CalCoeff().ElementGet(2), 0x8000u);
         EXPECT_EQ(d.Registers().CalCoeff().ElementGet(16383), 0u);
       }},
      {"negative channel count", "NumMics", nullptr, "-1", QEL_XML_MODE_FULL, kParamOutOfRange,
       [](const QelConfig& d) { EXPECT_EQ(d.Registers().MicCoordX().NumElements(), 1024u); }},
      {"channel count above the bound", "NumMics", nullptr, "16385", QEL_XML_MODE_FULL, kParamOutOfRange,
       [](const QelConfig& d) { EXPECT_EQ(d.Registers().MicCoordY().NumElements(), 1024u); }},
      {"negative window count", "NumCoeff", window, "-1", QEL_XML_MODE_SETTINGS, kParamOutOfRange,
       [](const QelConfig& d) { EXPECT_EQ(d.Settings().Fd().NumWindowCoeff(), 1u); }},
      {"window count above the bound", "NumCoeff", window, "16385", QEL_XML_MODE_SETTINGS, kParamOutOfRange,
       [](const QelConfig& d) { EXPECT_EQ(d.Settings().Fd().NumWindowCoeff(), 1u); }},
      {"window count at the bound", "NumCoeff", window, "16384", QEL_XML_MODE_SETTINGS, 0,
       [](const QelConfig& d) { EXPECT_EQ(d.Settings().Fd().NumWindowCoeff(), 16384u); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QelConfigCollection collection(QelBuildSide::Service);
    // Family 1, because the settings cases must get past the rate of 32000 before they reach the
    // window count.
    WithDevices(collection, 1, 1);
    // One coefficient beforehand, since a new configuration has none: a count still at 1 shows
    // that the refused read has not cleared the window.
    const float one[] = {0.25f};
    collection.DeviceAt(0).Settings().Fd().AddWindowCoeff(one, 1);
    // A null marker becomes an empty one, because a string must not be built from a null pointer.
    const std::string text = ReplaceContent(edge, c.element, c.value, c.after == nullptr ? "" : c.after);
    EXPECT_EQ(ThrownCode([&] { collection.FromXml(text, c.mode); }), c.code);
    c.check(collection.DeviceAt(0));
  }

  // The array count creates configurations in an empty collection.
  const struct {
    const char* value;
    QelErrorCode code;
    // 255 devices are created although the text describes a single array; the count alone decides.
    uint32_t devices;
  } arrays[] = {{"-1", kParamOutOfRange, 0}, {"256", kParamOutOfRange, 0}, {"4294967295", kParamOutOfRange, 0},
                {"255", 0, 255}, {"0", 0, 0}};
  for (const auto& c : arrays) {
    SCOPED_TRACE(c.value);
    // The collection has to be empty. With devices in it the count would be compared with theirs
    // instead of creating new ones.
    QelConfigCollection empty(QelBuildSide::Library);
    EXPECT_EQ(ThrownCode([&] { empty.FromXml(ReplaceContent(edge, "NumArrays", c.value), QEL_XML_MODE_FULL); }),
              c.code);
    EXPECT_EQ(empty.GetNumDevices(), c.devices);
  }
}

// Whatever a register write does to the channel count (register 128, or
// register 4 plus 1), the configuration's text still reads back in full: a
// count the text could not carry is refused at the write, and the open that
// reads the text later is not broken by it.
TEST(ConfigXmlReader, WhateverAChannelCountWriteDoesTheTextReadsBack) {
  const struct {
    // Either register may be written. The last microphone's index is one less than the count, so
    // 16383 is its largest useful value where the count itself may be 16384. Adding 1 to
    // 0xFFFFFFFF wraps to 0 channels, which is accepted, while the same word written as a count is
    // refused.
    uint32_t reg;
    uint32_t value;
    QelErrorCode code;
  } writes[] = {
      {QEL_REG_NUM_MICS, 16384, 0},           {QEL_REG_NUM_MICS, 0, 0},
      {QEL_REG_NUM_MICS, 16385, kParamOutOfRange}, {QEL_REG_NUM_MICS, 100000, kParamOutOfRange},
      {QEL_REG_NUM_MICS, 0xFFFFFFFF, kParamOutOfRange}, {QEL_REG_LAST_MIC, 16383, 0},
      {QEL_REG_LAST_MIC, 0xFFFFFFFF, 0},      {QEL_REG_LAST_MIC, 16384, kParamOutOfRange},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(std::to_string(w.reg) + " := " + std::to_string(w.value));
    QelConfigCollection service(QelBuildSide::Service);
    WithDevices(service, 1, 1);
    // A refused write throws and leaves the configuration usable, so the rest of the case runs for
    // refused and accepted values alike.
    EXPECT_EQ(ThrownCode([&] { service.DeviceAt(0).Registers().RegisterSet(w.reg, w.value); }), w.code);
    QelConfigCollection library(QelBuildSide::Library);
    // The library collection is empty and takes its device from the text, as it would when opened
    // for the first time.
    EXPECT_EQ(ThrownCode([&] { library.FromXml(service.ToXml(), QEL_XML_MODE_FULL); }), 0u);
    // Compared with the count the service really holds and not with the value written, because
    // after a refused write that is the earlier count.
    EXPECT_EQ(library.DeviceAt(0).Registers().MicCoordX().NumElements(),
              service.DeviceAt(0).Registers().RegisterGet(QEL_REG_NUM_MICS));
  }
}

}  // namespace
