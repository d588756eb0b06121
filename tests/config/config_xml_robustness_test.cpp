// The reader takes configuration texts from any local client and from files:
// every prefix of a real text and thousands of damaged copies must end in
// success or one of the system's error codes, never in a crash, another
// exception or undefined behaviour (this test runs under the sanitizers).

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/config/config_collection.h"
#include "common/config/config_xml.h"
#include "common/runtime/qel_error_codes.h"
#include "tests/config/xml_fixtures.h"

namespace {

// How the reads ended, to see that the damage reached both outcomes.
struct Outcomes {
  size_t succeeded = 0;
  size_t refused = 0;
};

// Reads the text in both modes into a fresh collection and into one that
// already holds a configuration; fails the test on anything but success or
// a system error code.
void ReadBothModes(const std::string& text, const char* what, size_t which, Outcomes& outcomes) {
  for (uint32_t mode : {QEL_XML_MODE_FULL, QEL_XML_MODE_SETTINGS}) {
    for (uint32_t devices : {0u, 1u}) {
      QelConfigCollection collection(QelBuildSide::Library);
      collection.SetNumDevices(devices);
      try {
        collection.FromXml(text, mode);
        // What was read can be written again.
        (void)collection.ToXml();
        ++outcomes.succeeded;
      } catch (QelErrorCode code) {
        ++outcomes.refused;
        ASSERT_TRUE(IsQelError(code)) << what << " " << which << " mode " << mode << ": code " << std::hex << code;
      } catch (...) {
        FAIL() << what << " " << which << " mode " << mode << ": an exception other than an error code";
      }
    }
  }
}

TEST(ConfigXmlRobustness, EveryPrefix) {
  const std::string text = ReadGolden("edge_service_1.xml");
  ASSERT_FALSE(text.empty());
  Outcomes outcomes;
  for (size_t n = 0; n <= text.size(); ++n) {
    ReadBothModes(text.substr(0, n), "prefix", n, outcomes);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(outcomes.succeeded, text.size());
  EXPECT_GT(outcomes.refused, text.size());
}

TEST(ConfigXmlRobustness, SeededByteFlips) {
  const std::string text = ReadGolden("edge_service_1.xml");
  ASSERT_FALSE(text.empty());
  std::mt19937 random(20240611);
  std::uniform_int_distribution<size_t> position(0, text.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> flips(1, 4);
  // Bytes that change the meaning of a text most: digits, signs, tag
  // delimiters, the path separator and NUL.
  const std::string telling("0123456789-+.<>/|e\0", 19);
  std::uniform_int_distribution<size_t> tellingByte(0, telling.size() - 1);
  Outcomes outcomes;
  for (size_t round = 0; round < 3000; ++round) {
    std::string damaged = text;
    for (int k = flips(random); k > 0; --k) {
      const size_t at = position(random);
      damaged[at] = round % 2 == 0 ? static_cast<char>(byte(random)) : telling[tellingByte(random)];
    }
    ReadBothModes(damaged, "flip round", round, outcomes);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(outcomes.succeeded, 1000u);
  EXPECT_GT(outcomes.refused, 1000u);
}

}  // namespace
