// The configuration XML reader over any text, as a client or a file gives it.
// Reader: common/config/*.cpp common/runtime/numeric_conversions.cpp
//
// Each input is read in both modes into an empty collection and into one
// that already holds a configuration. A read ends in success or in one of
// the reader's codes (another count, a value out of range, a refused rate
// or block size), never in another exception. What a read accepted is
// written, and the written text is read and written again until it stays
// the same: one more round must reach that. (Not the first: the writer's
// NumMics is the device's microphone count, register 128, which the reader
// leaves alone, while the coordinates follow the tables the text sized; a
// second round writes as many coordinates as NumMics says.)

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/config/config_collection.h"
#include "common/config/config_xml.h"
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

void ReadWriteRead(std::string_view text, uint32_t mode, uint32_t devices) {
  QelConfigCollection first(QelBuildSide::Library);
  first.SetNumDevices(devices);
  if (!Read(first, text, mode)) return;
  // The written text carries the count just read: an empty collection
  // takes it, and every value in it is one the reader accepted.
  const auto round = [mode](const std::string& text) {
    QelConfigCollection next(QelBuildSide::Library);
    FUZZ_CHECK(Read(next, text, mode), "mode %u: the written text is refused", mode);
    return Write(next);
  };
  const std::string written = round(Write(first));
  const std::string again = round(written);
  FUZZ_CHECK(again == written, "mode %u, %u devices: read-write changes the written text (%zu, %zu bytes)", mode,
             devices, written.size(), again.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (uint32_t mode : {QEL_XML_MODE_FULL, QEL_XML_MODE_SETTINGS})
    for (uint32_t devices : {0u, 1u}) ReadWriteRead(text, mode, devices);
  return 0;
}
