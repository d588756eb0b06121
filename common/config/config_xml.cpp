#include "common/config/config_xml.h"

#include <locale.h>
#include <string.h>

#include <charconv>
#include <cstdlib>

#include "common/config/config_xml_tag_chain.h"
#include "common/runtime/numeric_conversions.h"
#include "common/runtime/qel_error_codes.h"

namespace {

// Room for the fixed-point text of any double (up to 309 integer digits).
constexpr size_t kFloatTextSize = 400;
constexpr size_t kCoordWidth = 6;
// A coordinate element: bits 0 to 14 the magnitude in tenths of a mm; an
// element above 0x7FFF is negative, and the reader sets bit 15 for one.
constexpr uint32_t kCoordMagnitudeMask = 0x7FFF;
constexpr uint32_t kCoordNegative = 0x8000;
constexpr float kCoordScale = 10.0f;

// The blanks that may precede a number: those strtol and strtod skip in the
// C locale.
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The C locale, for parsing numbers whatever locale the host program chose.
locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

std::string FixedText(double value, int decimals) {
  char text[kFloatTextSize];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  return std::string(text, result.ptr);
}

// Position of the first occurrence of needle in text at or after from.
size_t Search(std::string_view text, size_t from, std::string_view needle) {
  if (from > text.size()) return std::string_view::npos;
  const void* hit = memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  if (hit == nullptr) return std::string_view::npos;
  return static_cast<size_t>(static_cast<const char*>(hit) - text.data());
}

}  // namespace

std::string QelConfigXml::IntToStr(uint32_t value) const {
  char text[16];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string QelConfigXml::FloatToStr(double value) const { return FixedText(value, 6); }

std::string QelConfigXml::CoordinateToStr(uint32_t element) const {
  // Divided in 32-bit floating point, as the device tools compute it.
  float value = static_cast<float>(element & kCoordMagnitudeMask) / kCoordScale;
  if (element > kCoordMagnitudeMask) value = -value;
  std::string text = FixedText(value, 1);
  if (text.size() < kCoordWidth) text.insert(0, kCoordWidth - text.size(), ' ');
  return text;
}

int32_t QelConfigXml::StrToInt(std::string_view text) const {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Unsigned arithmetic wraps, which keeps exactly the low 32 bits of the
  // number however long it is.
  uint32_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10u + static_cast<uint32_t>(text[i] - '0');
  }
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

double QelConfigXml::StrToFloat(const std::string& text) const {
  const locale_t c = CLocale();
  if (c == static_cast<locale_t>(nullptr)) return std::strtod(text.c_str(), nullptr);
  return strtod_l(text.c_str(), nullptr, c);
}

uint32_t QelConfigXml::StrToCoordinate(const std::string& text) const { return CoordinateElement(StrToFloat(text)); }

uint32_t QelConfigXml::CoordinateElement(double mm) const {
  const double tenths = mm * kCoordScale;
  const int64_t truncated = QelTruncToInt64(tenths);
  const uint64_t magnitude = truncated < 0 ? 0u - static_cast<uint64_t>(truncated) : static_cast<uint64_t>(truncated);
  uint32_t element = static_cast<uint32_t>(magnitude);
  if (tenths < 0.0) element |= kCoordNegative;
  return element;
}

std::string QelConfigXml::StartTag(std::string_view name) const {
  std::string tag;
  tag.reserve(name.size() + 2);
  tag += '<';
  tag += name;
  tag += '>';
  return tag;
}

std::string QelConfigXml::Numbered(std::string_view name, uint32_t index) const {
  std::string text(name);
  text += IntToStr(index);
  return text;
}

std::string QelConfigXml::EndTag(std::string_view name) const {
  std::string tag;
  tag.reserve(name.size() + 3);
  tag += "</";
  tag += name;
  tag += '>';
  return tag;
}

uint32_t QelConfigXml::CountNodes(std::string_view path) const {
  uint32_t count = 1;
  for (char c : path) count += c == '|' ? 1u : 0u;
  return count;
}

QelConfigXml::Found QelConfigXml::FindTags(std::string_view path, std::string_view text) const {
  return QelFindTagChain(path, text.size(), [&](std::string_view name, bool closing, size_t from) {
    return Search(text, from, closing ? EndTag(name) : StartTag(name));
  });
}

std::string QelConfigXml::ReadNode(std::string_view path, std::string_view text) const {
  const Found found = FindTags(path, text);
  if (!found.found) return std::string(kNotFound);
  return std::string(text.substr(found.begin, found.end - found.begin));
}

uint32_t QelConfigXml::CheckedCount(int32_t count) const {
  if (count < 0 || static_cast<uint32_t>(count) > QEL_XML_MAX_COUNT) QelThrow(QEL_ERR_PARAM_OUT_OF_RANGE);
  return static_cast<uint32_t>(count);
}

std::string QelConfigXml::Leaf(std::string_view name, std::string_view value) const {
  std::string line;
  line.reserve(2 * name.size() + value.size() + 7);
  line += '<';
  line += name;
  line += '>';
  line += value;
  line += "</";
  line += name;
  line += '>';
  line += kLineEnd;
  return line;
}

std::string QelConfigXml::Open(std::string_view name) const {
  std::string line = StartTag(name);
  line += kLineEnd;
  return line;
}

std::string QelConfigXml::Close(std::string_view name) const {
  std::string line = EndTag(name);
  line += kLineEnd;
  return line;
}

std::string QelConfigXml::PathElement(std::string_view path) const {
  std::string text = Open("Path");
  text += path;
  text += Close("Path");
  return text;
}
