/*
 * Translates names to numeric codes and back through a pair of arrays per table. TableOf picks the
 * row for a QelCodeTable value; QelCodeFromName lower-cases the name and scans the aliases, while
 * QelNameFromCode scans the texts. Both take the first match and otherwise fall back on the row's
 * unknown code or text, so a caller sees a failed lookup only in the value returned.
 */
#include "bindings/python/qel_code_tables.h"

#include <cstdio>
#include <span>

namespace {

struct Alias {
  const char* name;  // lower case
  uint32_t code;
};

struct Text {
  uint32_t code;
  const char* text;
};

// Aliases and texts are separate lists because several names may share a code that has a single
// text: "user" gives 1, and 1 gives back "Custom".
struct Table {
  std::span<const Alias> aliases;
  uint32_t unknownCode;
  std::span<const Text> texts;
  const char* unknownFormat;  // printf format of one int
};

// Code 0 is a real order here, so this table's unknown code in TableOf cannot be 0 as in the other
// rows.
constexpr Alias kFrameOrderAliases[] = {{"block", 0}, {"scan", 1}};
constexpr Text kFrameOrderTexts[] = {{0, "block"}, {1, "scan"}};

constexpr Alias kResolutionAliases[] = {{"1024x768", 100},  {"800x600", 101},   {"640x480", 102},
                                        {"320x240", 103},   {"1280x960", 104},  {"1600x1200", 105},
                                        {"2048x1536", 106}, {"2592x1944", 107}};
constexpr Text kResolutionTexts[] = {{100, "1024x768"},  {101, "800x600"},   {102, "640x480"},
                                     {103, "320x240"},   {104, "1280x960"},  {105, "1600x1200"},
                                     {106, "2048x1536"}, {107, "2592x1944"}};

constexpr Alias kImageFormatAliases[] = {{"jpg", 1}, {"bmp", 2}, {"png", 3}, {"tif", 4}, {"mat", 9}};
constexpr Text kImageFormatTexts[] = {{1, "jpg"}, {2, "bmp"}, {3, "png"}, {4, "tif"}, {9, "mat"}};

constexpr Alias kImagePropertyAliases[] = {{"brightness", 200}, {"contrast", 201}, {"saturation", 202},
                                           {"hue", 203},        {"gain", 204},     {"sharpness", 205},
                                           {"gamma", 206}};
constexpr Text kImagePropertyTexts[] = {{200, "BRIGHTNESS"}, {201, "CONTRAST"},  {202, "SATURATION"}, {203, "HUE"},
                                        {204, "GAIN"},       {205, "SHARPNESS"}, {206, "GAMMA"}};

constexpr Alias kFftWindowAliases[] = {
    {"none", 0},           {"rectangular", 0},     {"custom", 1},          {"user", 1},
    {"user defined", 1},   {"user-defined", 1},    {"hamming", 2},         {"hanning", 3},
    {"von hann", 3},       {"vonhann", 3},         {"blackman harris", 4}, {"blackman_harris", 4},
    {"blackman-harris", 4}};
constexpr Text kFftWindowTexts[] = {
    {0, "Rectangular"}, {1, "Custom"}, {2, "Hamming"}, {3, "Hanning"}, {4, "Blackman-Harris"}};

const Table& TableOf(QelCodeTable table) {
  // The enum value is the index, so the rows must stay in the order of QelCodeTable; a new
  // enumerator needs its row at the same position.
  static const Table kTables[] = {
      {kFrameOrderAliases, 0xFFFFFFFFu, kFrameOrderTexts, "Unknown frame order: (code=%d)"},
      {kResolutionAliases, 0, kResolutionTexts, "Unknown resolution (code=%d)"},
      {kImageFormatAliases, 0, kImageFormatTexts, "Unknown format (code=%d)"},
      {kImagePropertyAliases, 0, kImagePropertyTexts, "Unknown image property: (code=%d)"},
      {kFftWindowAliases, 0, kFftWindowTexts, "Unknown FFT window (code=%d)"},
  };
  return kTables[static_cast<size_t>(table)];
}

}  // namespace

std::string QelLowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

uint32_t QelCodeFromName(QelCodeTable table, std::string_view name) {
  const Table& t = TableOf(table);
  // Tested before the lower-case copy is made, which bounds its size: a name of 262 bytes is still
  // looked up, one of 263 is not.
  if (name.size() > kQelMaxCodeName) return t.unknownCode;
  const std::string lower = QelLowerAscii(name);
  for (const Alias& alias : t.aliases) {
    if (lower == alias.name) return alias.code;
  }
  return t.unknownCode;
}

std::string QelNameFromCode(QelCodeTable table, uint32_t code) {
  const Table& t = TableOf(table);
  for (const Text& text : t.texts) {
    if (text.code == code) return text.text;
  }
  // The longest format comes to 42 characters with a number such as -2147483648, so 64 bytes hold
  // every row's text. The cast makes 0xFFFFFFFF print as -1.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, t.unknownFormat, static_cast<int32_t>(code));
  return buffer;
}
