/*
 * Supplies XML and image tests with a configuration full of edge values, golden files to compare
 * against, and edits to single XML elements. The comparisons find the first differing offset and
 * report the text or byte there, as whole files would be unreadable in a failure message. The
 * edits search for literal tags instead of parsing, so they match only tags without attributes;
 * they change a copy of the text and return it.
 */
#include "tests/config/xml_fixtures.h"

#include <cfloat>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

// Comes to 336 characters: 36 of lead text and 300 digits. Like the path below it is built during
// static initialisation, so BuildEdgeScenario must not be called from another source file's static
// initialiser.
const std::string kEdgeDesc = [] {
  std::string text = "Test array with a long description: ";
  for (int i = 0; i < 30; ++i) text += "0123456789";
  return text;
}();

// Comes to 299 characters: 6 for the root, 16 times 17 for the folder name and 21 for the file
// name.
const std::string kEdgeTdPath = [] {
  std::string text = "/data/";
  for (int i = 0; i < 16; ++i) text += "long_folder_name_";
  return text + "/230203_140509_TD.log";
}();

size_t LineOf(const std::string& text, size_t offset) {
  size_t line = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) line += text[i] == '\n' ? 1 : 0;
  return line;
}

std::string LineAt(const std::string& text, size_t offset) {
  // Searches from the character before the offset, so that a newline at the offset itself counts
  // as the end of the line and not as its start.
  const size_t begin = text.rfind('\n', offset == 0 ? 0 : offset - 1);
  // Offset 0 is handled apart: if the text starts with a newline, the line would otherwise begin
  // behind its own end and the length would wrap.
  const size_t from = begin == std::string::npos || offset == 0 ? 0 : begin + 1;
  const size_t end = text.find('\n', offset);
  return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// If one text is the beginning of the other, this returns the shorter length, which is no valid
// index into that text.
size_t FirstDifference(const std::string& a, const std::string& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

}  // namespace

void SetTable(QelConfigRegisters& r, uint32_t port, QelConfigDwordArray& table, const std::vector<uint32_t>& values) {
  // Must come before the writes, since the port refuses an index beyond the current size. It also
  // clears the old elements.
  table.SetSize(static_cast<uint32_t>(values.size()));
  for (uint32_t i = 0; i < values.size(); ++i) r.RegisterSet(port, table.RegisterValue(i, values[i]));
}

std::string ReadGolden(const std::string& name) {
  // Binary mode keeps the bytes as they are, line ends included. A file that cannot be opened
  // gives an empty string, not an error.
  std::ifstream in(std::string(QEL_GOLDEN_DIR) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

::testing::AssertionResult SameText(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  const size_t at = FirstDifference(actual, expected);
  // Both texts are equal up to the difference, so the line number taken from the expected text
  // holds for both.
  return ::testing::AssertionFailure() << "texts differ from line " << LineOf(expected, at) << " (sizes "
                                       << actual.size() << " and " << expected.size() << ")\n  actual:   "
                                       << LineAt(actual, at) << "\n  expected: " << LineAt(expected, at);
}

::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  const size_t at = FirstDifference(actual, expected);
  std::ostringstream out;
  out << "images differ at offset " << at << " (sizes " << actual.size() << " and " << expected.size() << ")";
  if (at < actual.size() && at < expected.size()) {
    // A char may be signed, so a byte of 0xFF would widen to 0xFFFFFFFF; the mask brings it back
    // to 255.
    out << ": " << (static_cast<unsigned>(actual[at]) & 0xFFu) << " instead of "
        << (static_cast<unsigned>(expected[at]) & 0xFFu);
  }
  return ::testing::AssertionFailure() << out.str();
}

void BuildEdgeScenario(QelConfigCollection& collection) {
  collection.SetNumDevices(1);
  QelConfig& d = collection.DeviceAt(0);
  QelConfigRegisters& r = d.Registers();
  QelConfigArray& a = d.Array();
  a.Model = "QA-40";
  a.Desc = kEdgeDesc;
  a.Variant = "";
  a.Sn = "A123";
  a.Controller().Model = "QC-1";
  a.Controller().Desc = "Controller board";
  a.Controller().Sn = "C999";
  a.Controller().FlashFormat = 2;
  // Gives four channels, matching the four coordinates in each table below.
  r.RegisterSet(QEL_REG_LAST_MIC, 3);
  // Has to precede the rate: 32000 belongs to family 1 only, and choosing a family resets the
  // rate.
  r.RegisterSet(QEL_REG_SR_LIST, 1);
  r.RegisterSet(QEL_REG_SAMPLE_RATE, 32000);
  r.RegisterSet(QEL_REG_BLOCKSIZE, 1024);
  r.RegisterSet(QEL_REG_TD_BUFFER_FRAMES, QEL_REG_UNSET);
  r.RegisterSet(QEL_REG_FD_BUFFER_FRAMES, 7);
  r.RegisterSet(QEL_REG_CAL_EN, 1);
  SetTable(r, QEL_REG_CAL_COEFF, r.CalCoeff(), {65536, 65537, 0x8000});
  d.Settings().Td().LogPath = kEdgeTdPath;
  a.Camera().ImageLogPath = "/data/230203_140509/230203_140509_IMAGE.bin";
  r.RegisterSet(QEL_REG_FD_EN, 1);
  r.RegisterSet(QEL_REG_FFT_OVERLAP, 1);
  r.RegisterSet(QEL_REG_FFT_WINDOW, 1);
  const float window[] = {0.0f, 0.5f, 1.0f, -0.0f, FLT_MAX, 1e-7f};
  d.Settings().Fd().AddWindowCoeff(window, 6);
  a.Camera().Model = "CamModel";
  a.Camera().Mfg = "CamMaker";
  a.Camera().Sn = "00000";
  a.Camera().UsbName = "USB CAM";
  r.RegisterSet(QEL_REG_CAMERA_ID, 0);
  r.RegisterSet(QEL_REG_CAMERA_EN, 1);
  r.RegisterSet(QEL_REG_BRIGHTNESS, 12749);
  // Stored as its 32-bit two's complement, 0xFFFFE700.
  r.RegisterSet(QEL_REG_CONTRAST, static_cast<uint32_t>(-6400));
  a.Camera().Properties().GetProperty(0).SetRange(-64.0, 64.0);
  a.Camera().Properties().GetProperty(6).SetRange(0.0, 255.5);
  SetTable(r, QEL_REG_MICS_X, r.MicCoordX(), {0x8005, 5, 0x7FFF, 0x8000});
  SetTable(r, QEL_REG_MICS_Y, r.MicCoordY(), {0, 0x7FFF, 5, 0x8005});
}

// Where the search for an element starts: behind the first `after`.
static size_t SearchStart(const std::string& text, std::string_view after) {
  if (after.empty()) return 0;
  const size_t at = text.find(after);
  if (at == std::string::npos) ADD_FAILURE() << "no text " << after;
  // A missing `after` yields the end of the text, so the caller finds no element and leaves the
  // text unchanged. Otherwise the search starts where `after` begins, so a tag inside `after`
  // itself can match.
  return at == std::string::npos ? text.size() : at;
}

std::string ReplaceContent(std::string text, std::string_view name, std::string_view content, std::string_view after) {
  const std::string open = "<" + std::string(name) + ">";
  const std::string close = "</" + std::string(name) + ">";
  const size_t begin = text.find(open, SearchStart(text, after));
  const size_t end = begin == std::string::npos ? begin : text.find(close, begin);
  // Covers a missing opening tag as well, because its npos was passed on to `end`.
  if (end == std::string::npos) ADD_FAILURE() << "no element " << name;
  else text.replace(begin + open.size(), end - begin - open.size(), content);
  return text;
}

std::string RemoveElement(std::string text, std::string_view name, std::string_view after) {
  const std::string open = "<" + std::string(name) + ">";
  // Includes the line end, so removal leaves no blank line; a closing tag without one does not
  // match.
  const std::string close = "</" + std::string(name) + ">\r\n";
  const size_t begin = text.find(open, SearchStart(text, after));
  const size_t end = begin == std::string::npos ? begin : text.find(close, begin);
  if (end == std::string::npos) ADD_FAILURE() << "no element " << name;
  else text.erase(begin, end + close.size() - begin);
  return text;
}

std::string WithDllVersion(std::string text, uint32_t version) {
  // The version packs major into bits 24 to 31, minor into 16 to 23 and revision into the low 16:
  // 0x01020003 becomes 1, 2 and 3.
  const std::string block = "<DllVersion>\r\n<Major>" + std::to_string(version >> 24) + "</Major>\r\n<Minor>" +
                            std::to_string((version >> 16) & 0xFF) + "</Minor>\r\n<Revision>" +
                            std::to_string(version & 0xFFFF) + "</Revision>\r\n</DllVersion>\r\n";
  const std::string open = "<DllVersion>";
  const std::string close = "</DllVersion>\r\n";
  // Replaces every block and resumes behind the inserted one, which starts with the same tag and
  // would otherwise be found again without end. A text without such a block comes back unchanged
  // and adds no failure.
  for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + block.size())) {
    const size_t end = text.find(close, at);
    text.replace(at, end + close.size() - at, block);
  }
  return text;
}
