// Text rules and helpers of the configuration XML, the form in which a whole
// configuration collection travels between the processes and to and from
// files.
//
// The text is built by plain concatenation and is not general XML: 8-bit
// characters, no declaration, no attributes, no comments, no indentation and
// no escaping (names, serial numbers and paths are inserted exactly as
// stored). Every line ends with CR LF. A leaf element is one line (start tag,
// value, end tag); a container has its start and end tags on lines of their
// own. Integers are unsigned 32-bit decimals, camera property values and
// ranges, calibration and window coefficients six-decimal fixed point,
// microphone coordinates one decimal right-aligned in six characters.
//
// Numbers are formatted and parsed independently of the process locale: the
// client library lives inside other programs, whose locale may use a decimal
// comma.
//
// Values are found only by the path lookup of ReadNode: a chain of plain
// forward substring searches, first match wins, nesting is not checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Stateless; each process uses the one instance gXML.
class QelConfigXml {
 public:
  // The result of a lookup that finds no element.
  static constexpr std::string_view kNotFound = "not found";
  // Line end of every line of the text.
  static constexpr std::string_view kLineEnd = "\r\n";

  // Decimal text of an unsigned 32-bit value (0x87654321 gives 2271560481).
  std::string IntToStr(uint32_t value) const;
  // Six-decimal fixed-point text, as "%f" in the C locale; never shortened.
  std::string FloatToStr(double value) const;
  // A microphone coordinate element (bits 0 to 14 the magnitude in tenths of
  // a mm, negative when the element is above 0x7FFF) in mm, with one
  // decimal right-aligned with blanks in six characters, as "%6.1f".
  std::string CoordinateToStr(uint32_t element) const;

  // The integer written at the start of the text: optional leading blanks
  // and sign, then decimal digits up to the first other character; no digits
  // (the text "not found" included) give 0. Of a number beyond 32 bits the
  // low 32 bits are kept, so every value IntToStr writes reads back
  // (2271560481 gives 0x87654321 as a signed value).
  int32_t StrToInt(std::string_view text) const;
  // The decimal floating-point number at the start of the text (leading
  // blanks and a sign allowed); 0.0 when there is none.
  double StrToFloat(const std::string& text) const;
  // A coordinate in mm as a table element: the magnitude in tenths of a mm
  // truncated toward zero, bit 15 set when the value is negative (a table
  // keeps the low 18 bits). Every element but 0x8000 (negative zero) reads
  // back from its own text.
  uint32_t StrToCoordinate(const std::string& text) const;
  // The same of a coordinate already read as a number.
  uint32_t CoordinateElement(double mm) const;

  std::string StartTag(std::string_view name) const;
  // A numbered element's name: the fixed name and a decimal index counting
  // from 0 (Array0, Coeff12, Mic3).
  std::string Numbered(std::string_view name, uint32_t index) const;
  std::string EndTag(std::string_view name) const;
  // Number of '|'-separated components of a tag path.
  uint32_t CountNodes(std::string_view path) const;

  // Where a lookup ends: the content of the element the path reaches runs
  // from begin up to (not including) end.
  struct Found {
    bool found = false;
    size_t begin = 0;
    size_t end = 0;
  };
  // The path lookup. An empty path yields the whole text. Otherwise the start
  // tags of the components are searched one after the other, each from just
  // behind the previous one; then the end tag of the last component from
  // just behind its start tag, and the end tag of each component before it
  // from the character before the end tag found last. Any tag not found ends
  // the lookup without a result.
  // Each call searches the text anew; the reader, which makes thousands of
  // lookups in one text, uses QelConfigXmlIndex, which gives the same results.
  Found FindTags(std::string_view path, std::string_view text) const;
  // The content that FindTags reaches (line ends and blanks kept, empty for
  // an element without content), or "not found".
  std::string ReadNode(std::string_view path, std::string_view text) const;

  // An element count from a text, before anything is sized by it: a count
  // that is negative or above QEL_XML_MAX_COUNT throws 0x23200207.
  uint32_t CheckedCount(int32_t count) const;

  // Lines of the writer.
  // "<name>value</name>" CR LF.
  std::string Leaf(std::string_view name, std::string_view value) const;
  std::string Leaf(std::string_view name, uint32_t value) const { return Leaf(name, IntToStr(value)); }
  // "<name>" CR LF and "</name>" CR LF: the lines around a container's
  // children.
  std::string Open(std::string_view name) const;
  std::string Close(std::string_view name) const;
  // A path element: "<Path>" CR LF, then the path text directly followed by
  // "</Path>" CR LF.
  std::string PathElement(std::string_view path) const;
};

inline constexpr QelConfigXml gXML{};

// Reading modes of a configuration text: the full description (identity,
// calibration, coordinates, camera), or the acquisition settings only.
inline constexpr uint32_t QEL_XML_MODE_FULL = 1;
inline constexpr uint32_t QEL_XML_MODE_SETTINGS = 2;

// The largest element count a text may give a table or a window: a port word
// carries the element index in its bits 18 to 31, so no table can hold more
// than 2^14 addressable elements. Real counts stay at 1024 (tables) and 2048
// (window).
inline constexpr uint32_t QEL_XML_MAX_COUNT = 1u << 14;
// The largest number of configurations a text may create.
inline constexpr uint32_t QEL_XML_MAX_ARRAYS = 255;
