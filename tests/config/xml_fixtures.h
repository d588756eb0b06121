// Scenarios shared by the configuration XML and data-log header tests, and
// access to the golden files they are compared with. The golden files are
// made by golden/make_golden.py, an independent model of both formats that
// builds the same scenarios.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/config/config_collection.h"

// Whole content of a golden file.
std::string ReadGolden(const std::string& name);

// Byte-for-byte comparison; a difference is reported with the first line
// (or, for binary images, the first offset) where the texts part.
::testing::AssertionResult SameText(const std::string& actual, const std::string& expected);
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected);

// The edge scenario of edge_service_1.xml: one configuration with identity
// texts (a long description, an empty variant), an unset firmware version, 4
// channels, sample-rate family 1 at 32000 Hz, block size 1024, an unset TD
// buffer size, a 3-element calibration table, a long TD log path and an
// image log path, a custom window with negative zero and the largest float,
// camera texts, two property values and two ranges, and coordinates with
// negative zero and the extreme magnitudes. The collection is emptied first.
void BuildEdgeScenario(QelConfigCollection& collection);

// Resizes a table and writes the values through its port register.
void SetTable(QelConfigRegisters& r, uint32_t port, QelConfigDwordArray& table, const std::vector<uint32_t>& values);

// The text with the content of the first element of that name replaced (the
// first behind the text `after`, when given).
std::string ReplaceContent(std::string text, std::string_view name, std::string_view content,
                           std::string_view after = {});
// The text without the first element of that name (behind `after`, when
// given), its line end included.
std::string RemoveElement(std::string text, std::string_view name, std::string_view after = {});
// The text with every DllVersion block replaced by the one of version word.
std::string WithDllVersion(std::string text, uint32_t version);
