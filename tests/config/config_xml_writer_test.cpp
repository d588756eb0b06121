// The configuration XML writer against the golden texts, byte for byte.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/config/config_collection.h"
#include "common/config/config_xml.h"
#include "tests/config/xml_fixtures.h"
#include "tests/support/thrown_code.h"

namespace {

// Builds configurations in memory and compares what ToXml writes with expected text. Whole texts
// are held against golden files for both build sides, while optional elements are checked by
// searching for fragments after one small change to a new configuration. The last test covers a
// collection without arrays and an error raised in the middle of writing. Each case has its own
// collection, so no change reaches the next one.
TEST(ConfigXmlWriter, GoldenTexts) {
  const struct {
    const char* golden;
    QelBuildSide side;
    std::function<void(QelConfigCollection&)> build;
  } cases[] = {
      {"new_service_1.xml", QelBuildSide::Service, [](QelConfigCollection& c) { c.SetNumDevices(1); }},
      {"new_library_2.xml", QelBuildSide::Library, [](QelConfigCollection& c) { c.SetNumDevices(2); }},
      {"edge_service_1.xml", QelBuildSide::Service, BuildEdgeScenario},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    const std::string golden = ReadGolden(c.golden);
    // Ends the test at the first empty golden text, leaving the remaining rows unrun.
    ASSERT_FALSE(golden.empty());
    QelConfigCollection collection(c.side);
    c.build(collection);
    EXPECT_TRUE(SameText(collection.ToXml(), golden));
  }
}

TEST(ConfigXmlWriter, OptionalElements) {
  // The fragment in present must occur and the one in absent must not. Fragments reach into
  // neighbouring elements, which pins the order and tells similar blocks apart: one Logging block
  // stands before Overlap, the other before Skip. In the firmware row 0xAB030205 gives 3, 2 and 5
  // from its lower three bytes; the top byte 0xAB appears in none of these fields.
  const struct {
    const char* name;
    std::function<void(QelConfig&)> change;
    const char* present;
    const char* absent;
  } cases[] = {
      {"variant not found", [](QelConfig&) {}, "<Desc>not found</Desc>\r\n<Sn>-1</Sn>\r\n", "<Variant>"},
      {"empty variant", [](QelConfig& d) { d.Array().Variant = ""; }, "</Desc>\r\n<Variant></Variant>\r\n<Sn>",
       nullptr},
      {"no log paths", [](QelConfig&) {},
       "<FrameOrder>0</FrameOrder>\r\n<Logging><Enabled>0</Enabled>\r\n</Logging>\r\n<Skip>", "<Path>"},
      {"FD log path only",
       [](QelConfig& d) { d.Settings().Fd().LogPath = "x:\\fd.log"; },
       "<Enabled>0</Enabled>\r\n<Logging><Enabled>1</Enabled>\r\n<Path>\r\nx:\\fd.log</Path>\r\n</Logging>\r\n"
       "<Overlap>",
       "<Enabled>1</Enabled>\r\n<Logging><Enabled>1</Enabled>\r\n<Path>\r\nx:\\fd.log</Path>\r\n</Logging>\r\n<Skip>"},
      {"camera log path",
       [](QelConfig& d) { d.Array().Camera().ImageLogPath = "img"; },
       "<CalEnabled>1</CalEnabled>\r\n<Logging>\r\n<Enabled>1</Enabled>\r\n<Path>\r\nimg</Path>\r\n</Logging>\r\n",
       nullptr},
      {"window type 2", [](QelConfig& d) { d.Registers().RegisterSet(QEL_REG_FFT_WINDOW, 2); },
       "<Window>\r\n<WindowType>2</WindowType>\r\n</Window>\r\n", "<CustomWindow>"},
      {"custom window without coefficients", [](QelConfig& d) { d.Registers().RegisterSet(QEL_REG_FFT_WINDOW, 1); },
       "<WindowType>1</WindowType>\r\n<CustomWindow>\r\n<NumCoeff>0</NumCoeff>\r\n</CustomWindow>\r\n</Window>\r\n",
       nullptr},
      {"coefficients kept while the type is not custom",
       [](QelConfig& d) {
         // Adding coefficients leaves the window type at 0, and CustomWindow is written by type:
         // type 1 has it even with no coefficients.
         const float w[] = {0.25f};
         d.Settings().Fd().AddWindowCoeff(w, 1);
       },
       "<WindowType>0</WindowType>\r\n</Window>", "<CustomWindow>"},
      {"firmware version fields",
       [](QelConfig& d) { d.Registers().RegisterSet(QEL_REG_VHDL_VER, 0xAB030205); },
       "<FirmwareVersion>\r\n<Major>3</Major>\r\n<Minor>2</Minor>\r\n<Revision>5</Revision>\r\n</FirmwareVersion>",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QelConfigCollection collection(QelBuildSide::Service);
    // The device must exist before DeviceAt(0) can hand it to the change.
    collection.SetNumDevices(1);
    c.change(collection.DeviceAt(0));
    const std::string text = collection.ToXml();
    EXPECT_NE(text.find(c.present), std::string::npos);
    // Null marks a row without a forbidden fragment; passing it to find would be undefined.
    if (c.absent != nullptr) {
      EXPECT_EQ(text.find(c.absent), std::string::npos);
    }
  }
}

TEST(ConfigXmlWriter, EmptyCollectionAndTableErrorsPassThrough) {
  QelConfigCollection empty(QelBuildSide::Library);
  // Even without arrays the version block is complete. On the library side ServiceVersion has all
  // its bits set, 255, 255 and 65535, while DllVersion carries real numbers.
  EXPECT_TRUE(SameText(empty.ToXml(), "<QelConfiguration>\r\n<Company>Orvane</Company>\r\n<VersionInfo>\r\n"
                                          "<ConfigVersion>\r\n<Major>3</Major>\r\n<Minor>2</Minor>\r\n"
                                          "<Revision>0</Revision>\r\n</ConfigVersion>\r\n<ServiceVersion>\r\n"
                                          "<Major>255</Major>\r\n<Minor>255</Minor>\r\n<Revision>65535</Revision>\r\n"
                                          "</ServiceVersion>\r\n<DllVersion>\r\n<Major>3</Major>\r\n<Minor>2</Minor>\r\n"
                                          "<Revision>5</Revision>\r\n</DllVersion>\r\n</VersionInfo>\r\n<Hardware>\r\n"
                                          "<Arrays>\r\n<NumArrays>0</NumArrays>\r\n</Arrays>\r\n</Hardware>\r\n"
                                          "</QelConfiguration>\r\n"));

  // One Mic element per MicCoordX element: a shorter MicCoordY table fails
  // with the table's own code.
  QelConfigCollection collection(QelBuildSide::Service);
  collection.SetNumDevices(1);
  // Only the Y table shrinks, so the writer, which counts by MicCoordX, asks for an element past
  // the third. The table's error must leave ToXml unchanged, not be turned into another code or a
  // shortened text.
  collection.DeviceAt(0).Registers().MicCoordY().SetSize(3);
  EXPECT_EQ(ThrownCode([&] { collection.ToXml(); }), 0x23230207u);
}

}  // namespace
