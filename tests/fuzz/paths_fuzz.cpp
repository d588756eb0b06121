// The path mapping of fixed Windows paths and of the paths that an
// application hands the client library.
// Reader: platform/paths/qel_paths.cpp
//
// A text is refused exactly when it holds a control character or a ".."
// component; otherwise its mapping holds its components (empty and "."
// ones dropped) joined by '/', below the root's drives folder for a drive
// or rooted form, and never a '\', an empty, "." or ".." component. A
// caller's path other than the drive form comes back as given when absolute
// (or empty), below the working folder when relative.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/paths/qel_paths.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/path_text.h"
#include "tests/support/thrown_code.h"

namespace {

constexpr std::string_view kRoot = "/fuzz/root";

// A caller's own path: an absolute one (and "") as given, a relative one
// below the working folder.
std::string CallerOwn(std::string_view text) {
  static const std::string cwd = std::filesystem::current_path().string();
  if (text.empty() || text[0] == '/') return std::string(text);
  return cwd + (cwd.ends_with('/') ? "" : "/") + std::string(text);
}

// The mapping or the code it threw (0 on success).
uint32_t Map(std::string_view text, std::string* out, bool caller) {
  return ThrownCode([&] { *out = caller ? QelMapCallerPath(text) : QelMapPath(text); });
}

void CheckMapped(std::string_view text) {
  std::string mapped;
  const uint32_t code = Map(text, &mapped, false);
  const bool drive = FuzzHasDriveLetter(text);
  const std::string_view rest = drive ? text.substr(2) : text;
  bool climbs = false;
  const std::string joined = FuzzKeptComponents(rest, &climbs);
  const bool refused = !QelPathTextAllowed(text) || climbs;
  FUZZ_CHECK(code == (refused ? QEL_PATHS_ERR_INVALID_PARAMETER : 0u), "code 0x%08X, refusal expected: %d", code,
             refused);
  if (refused) return;

  std::string_view below = mapped;
  if (drive || (!text.empty() && FuzzIsSeparator(text[0]))) {
    const std::string prefix = std::string(kRoot) + "/drives/";
    FUZZ_CHECK(below.starts_with(prefix), "a drive or rooted path outside the root: %s", mapped.c_str());
    below.remove_prefix(prefix.size());
    const char letter = drive ? text[0] : 'C';
    FUZZ_CHECK(!below.empty() && below[0] == FuzzUpperCase(letter), "drive folder");
    below.remove_prefix(1);
    if (!below.empty() && below[0] == '/') below.remove_prefix(1);
  }
  FUZZ_CHECK(below.find('\\') == std::string_view::npos, "a backslash left: %s", mapped.c_str());
  // A trailing separator is kept as one '/'.
  std::string_view body = below;
  if (!body.empty() && body.back() == '/' && !text.empty() && FuzzIsSeparator(text.back())) body.remove_suffix(1);
  FUZZ_CHECK(body == joined, "components changed: %s", mapped.c_str());

  std::string caller;
  const uint32_t callerCode = Map(text, &caller, true);
  FUZZ_CHECK(callerCode == 0, "a caller path refused that maps: 0x%08X", callerCode);
  const bool driveForm = drive && (text.size() == 2 || FuzzIsSeparator(text[2]));
  FUZZ_CHECK(caller == (driveForm ? mapped : CallerOwn(text)), "caller path %s", caller.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool rooted = [] {
    QelPathsSetRoot(std::string(kRoot));
    return true;
  }();
  (void)rooted;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckMapped(text);
  // A caller's refused text is refused on both paths.
  if (!QelPathTextAllowed(text)) {
    std::string ignored;
    FUZZ_CHECK(Map(text, &ignored, true) == QEL_PATHS_ERR_INVALID_PARAMETER, "a control character passed");
  }
  return 0;
}
