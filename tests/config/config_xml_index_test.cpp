// The indexed text the reader looks values up in must give exactly what the
// plain lookup gives on the same text: the first match along the path,
// nesting not checked, the outer end tags searched onward. Tags are found by
// substring search, so the texts that matter are those whose tags overlap,
// nest, repeat, stop short or hold the tag delimiters themselves (the table
// of such lookups, checked on both, is in config_xml_text_test.cpp).

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/config/config_xml.h"
#include "common/config/config_xml_index.h"
#include "tests/config/xml_fixtures.h"

namespace {

// The path of every element of a well-formed text, and the same paths one
// array on (Array0 read as Array1 and the other way round): what the reader
// looks up in it.
std::vector<std::string> ElementPaths(const std::string& text) {
  std::set<std::string> paths;
  std::vector<std::string> open;
  for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
    const size_t close = text.find('>', at);
    if (close == std::string::npos) break;
    const std::string name = text.substr(at + 1, close - at - 1);
    if (name.empty()) continue;
    if (name[0] == '/') {
      if (!open.empty()) open.pop_back();
      continue;
    }
    open.push_back(name);
    std::string path;
    for (const std::string& component : open) path += (path.empty() ? "" : "|") + component;
    paths.insert(path);
    for (const auto& [from, to] : {std::pair{"Array0", "Array1"}, std::pair{"Array1", "Array0"}}) {
      const size_t a = path.find(from);
      if (a != std::string::npos) paths.insert(std::string(path).replace(a, 6, to));
    }
  }
  return {paths.begin(), paths.end()};
}

// Fails the test at the first path on which the index and the plain lookup
// part, naming the text.
void ExpectSameLookups(const std::string& text, const std::vector<std::string>& paths, const std::string& what) {
  const QelConfigXmlIndex xml(text);
  for (const std::string& path : paths) {
    const QelConfigXml::Found plain = gXML.FindTags(path, text);
    const QelConfigXml::Found indexed = xml.FindTags(path);
    ASSERT_TRUE(plain.found == indexed.found && plain.begin == indexed.begin && plain.end == indexed.end)
        << what << ", path " << path << ": plain " << plain.found << " " << plain.begin << ".." << plain.end
        << ", indexed " << indexed.found << " " << indexed.begin << ".." << indexed.end;
  }
}

TEST(ConfigXmlIndex, SameAsThePlainLookupOnEveryCutOfARealText) {
  const std::string text = ReadGolden("edge_service_1.xml");
  std::vector<std::string> paths = ElementPaths(text);
  paths.push_back("QelConfiguration|Hardware|Arrays|Array0|Settings|Camera|Settings|Enabled");
  paths.push_back("QelConfiguration|Hardware|Arrays|Array0|Volume");
  for (size_t n = 0; n <= text.size(); ++n) {
    ExpectSameLookups(text.substr(0, n), paths, "cut at " + std::to_string(n));
    if (HasFatalFailure()) return;
  }
}

TEST(ConfigXmlIndex, SameAsThePlainLookupOnDamagedTexts) {
  // Two arrays, the second without a variant and with its own values.
  const std::string edge = ReadGolden("edge_service_1.xml");
  const size_t from = edge.find("<Array0>");
  const size_t to = edge.find("</Array0>") + 11;  // CR LF included
  std::string second = edge.substr(from, to - from);
  for (size_t at; (at = second.find("Array0")) != std::string::npos;) second.replace(at, 6, "Array1");
  second = RemoveElement(ReplaceContent(second, "Take", "77"), "Variant");
  const std::string text = ReplaceContent(std::string(edge).insert(to, second), "NumArrays", "2");
  const std::vector<std::string> paths = ElementPaths(text);

  std::mt19937 random(20240612);
  std::uniform_int_distribution<size_t> position(0, text.size() - 1);
  std::uniform_int_distribution<int> flips(1, 6);
  // The bytes that make, break or move tags.
  const std::string telling = "<>/|Array01";
  std::uniform_int_distribution<size_t> tellingByte(0, telling.size() - 1);
  for (int round = 0; round < 600; ++round) {
    std::string damaged = text;
    for (int k = flips(random); k > 0; --k) damaged[position(random)] = telling[tellingByte(random)];
    ExpectSameLookups(damaged, paths, "round " + std::to_string(round));
    if (HasFatalFailure()) return;
  }
}

TEST(ConfigXmlIndex, NumberedBoundCoversEveryHeldIndex) {
  const struct {
    const char* name;
    std::string text;
    uint32_t coeff;
  } cases[] = {
      {"none", "<a><Coeff>1</Coeff></a>", 0},
      {"highest held, gaps below", "<Coeff2>x</Coeff2><Coeff0>y</Coeff0>", 3},
      {"other names do not count", "<Mic9></Mic9><NumCoeff>1</NumCoeff><XCoeff4></XCoeff4>", 0},
      {"end tags do not count", "<a></Coeff7></a>", 0},
      {"cut end of a start tag", "<Coeff5", 0},
      {"leading zeros", "<Coeff007>", 8},
      {"the last 32-bit index", "<Coeff4294967294>", 4294967295u},
      {"beyond 32 bits", "<Coeff99999999999>", 4294967295u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QelConfigXmlIndex(c.text).NumberedBound("Coeff"), c.coeff);
  }
}

}  // namespace
