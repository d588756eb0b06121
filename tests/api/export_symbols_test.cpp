// The client library's dynamic symbol table holds exactly the export list:
// every name defined as a function, nothing else (no C++ name, no runtime
// symbol of the archives linked in).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "api/include/QelApi.h"

namespace {

std::set<std::string> ExportList() {
  std::ifstream in(QEL_API_EXPORT_LIST);
  std::set<std::string> names;
  for (std::string name; in >> name;) names.insert(name);
  return names;
}

// "nm -D --defined-only" of the library: type letter and name of each line.
std::multiset<std::pair<std::string, std::string>> DefinedDynamicSymbols() {
  const std::string command = std::string("nm -D --defined-only '") + QEL_API_LIBRARY + "'";
  FILE* pipe = popen(command.c_str(), "r");
  std::multiset<std::pair<std::string, std::string>> symbols;
  if (pipe == nullptr) return symbols;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream fields(line);
    std::string value, type, name;
    fields >> value >> type >> name;
    if (name.empty()) {  // undefined-value lines have no address
      name = type;
      type = value;
    }
    symbols.emplace(type, name);
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return symbols;
}

TEST(ApiExportSymbols, ExactlyTheExportListAsFunctions) {
  const std::set<std::string> expected = ExportList();
  ASSERT_EQ(expected.size(), 213u);
  std::set<std::string> seen;
  for (const auto& [type, name] : DefinedDynamicSymbols()) {
    EXPECT_EQ(type, "T") << name;
    EXPECT_TRUE(seen.insert(name).second) << "twice: " << name;
  }
  EXPECT_EQ(seen, expected);
}

TEST(ApiExportSymbols, ListInByteOrderWithUnderscoreNamesLast) {
  std::ifstream in(QEL_API_EXPORT_LIST);
  std::string previous, name;
  while (in >> name) {
    EXPECT_LT(previous, name);
    previous = name;
  }
  EXPECT_EQ(previous, "_QelSetImageColorMode");
}

}  // namespace
