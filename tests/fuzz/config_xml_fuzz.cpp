// The configuration XML reader over any text, as a client or a file gives it.
// Reader: common/config/*.cpp common/runtime/numeric_conversions.cpp
//
// Each input is read in both modes into an empty collection and into one
// that already holds a configuration. A read ends in success or in one of
// the reader's codes (another count, a value out of range, a refused rate
// or block size), never in another exception. What a full read into an
// empty collection accepted is written (and, where no text member holds a
// '<', round-trips), and the written text is read and
// written again until it stays the same: one more round must reach that. (Not the first: the writer's
// NumMics is the device's microphone count, register 128, which the reader
// leaves alone, while the coordinates follow the tables the text sized; a
// second round writes as many coordinates as NumMics says.)

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/config/config_collection.h"
#include "common/config/config_array.h"
#include "common/config/config_camera.h"
#include "common/config/config_controller.h"
#include "common/config/config_xml.h"
#include "common/config/qel_config.h"
#include "common/runtime/qel_error_codes.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// The codes a read may end with: the array count differs from the
// collection's, a count or value out of range (also the block-size and
// table-index forms of it), a sample rate the controller does not list.
bool ReaderCode(QelErrorCode code) {
  return FuzzCodeIn(code, {QEL_ERR_CONFIG_INCOMPATIBLE, QEL_ERR_PARAM_OUT_OF_RANGE, QEL_ERR_INVALID_SAMPLE_RATE,
                           QEL_ERR_BLOCKSIZE_MISMATCH});
}

// Reads text into a collection of `devices` configurations; true on success.
bool Read(QelConfigCollection& collection, std::string_view text, uint32_t mode) {
  try {
    collection.FromXml(text, mode);
    return true;
  } catch (QelErrorCode code) {
    FUZZ_CHECK(ReaderCode(code), "mode %u: code 0x%08X", mode, code);
  } catch (...) {
    FUZZ_CHECK(false, "mode %u: an exception other than an error code", mode);
  }
  return false;
}

std::string Write(const QelConfigCollection& collection) {
  try {
    return collection.ToXml();
  } catch (QelErrorCode code) {
    FUZZ_CHECK(false, "writing what was read: code 0x%08X", code);
  } catch (...) {
    FUZZ_CHECK(false, "writing what was read: an exception other than an error code");
  }
  return {};
}

// True when a text member read holds a tag's '<'. The writer inserts texts
// as they are (the format has no escaping) and the lookup takes the first
// match along a path, so such a text may hide or stand in for another
// element when it is read again: those texts do not round-trip, by the
// format's own rules.
bool HoldsTagText(const QelConfigCollection& collection) {
  for (uint32_t i = 0; i < collection.GetNumDevices(); ++i) {
    const QelConfigArray& a = collection.DeviceAt(i).Array();
    const QelConfigController& c = a.Controller();
    const QelConfigCamera& k = a.Camera();
    for (const std::string* t : {&a.Model, &a.Desc, &a.Variant, &a.Sn, &c.Model, &c.Desc, &c.Sn, &k.Model, &k.Mfg,
                                 &k.Sn, &k.UsbName})
      if (t->find('<') != std::string::npos) return true;
  }
  return false;
}

// The text without the values of its calibration coefficients. The reader
// truncates coefficient x 65536 toward zero, and "%f" rounds a coefficient
// to six decimals, so an element whose text was rounded down reads back
// one step (1/65536) lower: each round loses a step on such elements. The
// element count and every other value must still round-trip.
std::string WithoutCalibrationValues(std::string text) {
  constexpr std::string_view kOpen = "<Coefficients>\r\n";
  constexpr std::string_view kClose = "</Coefficients>\r\n";
  for (size_t at = text.find(kOpen); at != std::string::npos; at = text.find(kOpen, at + 1)) {
    const size_t begin = text.find("<Coeff0>", at);
    const size_t end = text.find(kClose, at);
    if (begin == std::string::npos || end == std::string::npos || begin > end) continue;
    text.erase(begin, end - begin);
  }
  return text;
}

// Full mode into an empty collection: the text sizes the tables, so the
// written text stays about as long as the input. The other reads are
// checked for their result only: a collection that keeps its default
// tables writes 86 KB per configuration, which would cut the executions a
// hundredfold.
void ReadWriteRead(std::string_view text) {
  QelConfigCollection first(QelBuildSide::Library);
  if (!Read(first, text, QEL_XML_MODE_FULL)) return;
  const std::string firstWritten = Write(first);
  if (HoldsTagText(first)) return;
  // The written text carries the count just read: an empty collection
  // takes it, and every value in it is one the reader accepted.
  const auto round = [](const std::string& written) {
    QelConfigCollection next(QelBuildSide::Library);
    FUZZ_CHECK(Read(next, written, QEL_XML_MODE_FULL), "the written text is refused");
    return Write(next);
  };
  const std::string written = round(firstWritten);
  const std::string again = round(written);
  FUZZ_CHECK(WithoutCalibrationValues(again) == WithoutCalibrationValues(written), "read-write changes the written text (%zu, %zu bytes)", written.size(), again.size());
}

void ReadOnly(std::string_view text, uint32_t mode, uint32_t devices) {
  QelConfigCollection collection(QelBuildSide::Library);
  collection.SetNumDevices(devices);
  (void)Read(collection, text, mode);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ReadWriteRead(text);
  ReadOnly(text, QEL_XML_MODE_FULL, 1);
  ReadOnly(text, QEL_XML_MODE_SETTINGS, 0);
  ReadOnly(text, QEL_XML_MODE_SETTINGS, 1);
  return 0;
}
