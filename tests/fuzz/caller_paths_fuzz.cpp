// The client library's log-file roots and names: texts from the application
// that become the Windows paths of the five logging targets, mapped to the
// file system when their folders are made.
// Reader: api/logfiles/logfile_collection.cpp platform/paths/qel_paths.cpp platform/paths/path_open.cpp
//
// Input: a control byte (bit 0: set a root first; bits 1-5: the targets
// named, TD, FD, image, status and the configuration file; bit 6: make the
// folders of the targets named; bit 7: $QEL_ROOT is the administrator's
// link to the root), the length of the root's text, the root's text and
// then the name's text.
//
// Below the root, C:\Data\Orvane\linked and D:\linked are links to a
// folder beside the root.
//
// A refused root or name changes nothing but what the collection documents
// (a root, taken or refused, forgets the names); the codes come
// from the documented set. Every root and path taken is of the drive form,
// a path at most 259 characters long, and maps below the drives folder of
// the root: the drive's letter, then the text's components, none of them
// "..". The folders made exist, nothing is made through the links, and
// nothing appears beside the root.

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "api/link/dll_service_interface.h"
#include "api/logfiles/logfile_collection.h"
#include "common/config/config_collection.h"
#include "platform/paths/qel_paths.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/path_text.h"
#include "tests/support/thrown_code.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kOutOfRange = 1;  // std::out_of_range (a text left empty): no code of the system
constexpr uint32_t kWipeEvery = 64;  // inputs between removals of the folders made
constexpr std::string_view kPrefix = "qel-caller-paths.";

using Paths = std::array<std::string, QelLogfileCollection::kSlots>;

// A private folder holding the root (and nothing else), with drives C and D,
// named for the process. A run that stopped on a finding leaves its folder:
// the folders of processes gone are removed when the next one starts.
class FuzzRoot {
 public:
  FuzzRoot() {
    const char* tmp = std::getenv("TMPDIR");
    const fs::path parent = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(parent, ec)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with(kPrefix)) continue;
      const long pid = std::strtol(name.c_str() + kPrefix.size(), nullptr, 10);
      if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) fs::remove_all(entry.path(), ec);
    }
    mOuter = (parent / (std::string(kPrefix) + std::to_string(::getpid()))).string();
    fs::remove_all(mOuter, ec);
    FUZZ_CHECK(::mkdir(mOuter.c_str(), 0700) == 0, "cannot make %s", mOuter.c_str());
    mRoot = mOuter + "/root";
    mLink = mOuter + "/root-link";
    mOutside = mOuter + "/outside";
    FUZZ_CHECK(::mkdir(mOutside.c_str(), 0700) == 0 && ::symlink(mRoot.c_str(), mLink.c_str()) == 0,
               "cannot make the folders beside %s", mRoot.c_str());
    QelPathsSetRoot(mRoot);
    Wipe();
  }
  ~FuzzRoot() {
    std::error_code ec;
    fs::remove_all(mOuter, ec);
  }
  void Wipe() {
    std::error_code ec;
    fs::remove_all(mRoot, ec);
    fs::create_directories(mRoot + "/drives/C/Data/Orvane");
    fs::create_directories(mRoot + "/drives/D");
    fs::create_symlink(mOutside, mRoot + "/drives/C/Data/Orvane/linked", ec);
    fs::create_symlink(mOutside, mRoot + "/drives/D/linked", ec);
  }
  // The root as $QEL_ROOT spells it: the folder, or the link to it.
  void Spell(bool throughLink) { QelPathsSetRoot(throughLink ? mLink : mRoot); }
  // The outer folder holds the root, its link and the links' empty target
  // alone.
  bool NothingBeside() const {
    DIR* dir = ::opendir(mOuter.c_str());
    if (dir == nullptr) return false;
    int entries = 0;
    bool onlyRoot = true;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      ++entries;
      onlyRoot = onlyRoot && (name == "root" || name == "root-link" || name == "outside");
    }
    ::closedir(dir);
    std::error_code ec;
    return entries == 3 && onlyRoot && fs::is_empty(mOutside, ec);
  }

 private:
  std::string mOuter;
  std::string mRoot;
  std::string mLink;
  std::string mOutside;
};

FuzzRoot* gRoot = nullptr;
QelDllServiceInterface* gLink = nullptr;
QelConfigCollection* gConfig = nullptr;
QelLogfileCollection* gLogfiles = nullptr;

// The code f threw (kOutOfRange for std::out_of_range), 0 when it returned.
template <typename F>
uint32_t Code(F&& f) {
  return ThrownCode([&] {
    try {
      f();
    } catch (const std::out_of_range&) {
      throw kOutOfRange;
    }
  });
}

Paths Names() {
  Paths paths;
  for (uint32_t slot = 0; slot < QelLogfileCollection::kSlots; ++slot) paths[slot] = gLogfiles->Target(slot).Path();
  return paths;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Checks that a Windows path the collection took maps below the root and
// gives its mapping.
std::string CheckInside(const std::string& path) {
  FUZZ_CHECK(QelIsDrivePath(path), "not of the drive form: %s", path.c_str());
  std::string mapped;
  const uint32_t code = Code([&] { mapped = QelMapCallerPath(path); });
  FUZZ_CHECK(code == 0, "a path taken does not map (0x%08X): %s", code, path.c_str());
  bool climbs = false;
  const std::string kept = FuzzKeptComponents(std::string_view(path).substr(2), &climbs);
  FUZZ_CHECK(!climbs, "a \"..\" component: %s", path.c_str());
  const std::string expected =
      QelPathsRoot() + "/drives/" + FuzzUpperCase(path[0]) + (kept.empty() ? "" : "/") + kept;
  std::string_view body = mapped;
  if (path.size() > 2 && FuzzIsSeparator(path.back()) && body.ends_with('/')) body.remove_suffix(1);
  FUZZ_CHECK(body == expected, "%s maps to %s, not below its drive as %s", path.c_str(), mapped.c_str(),
             expected.c_str());
  return mapped;
}

void CheckNames() {
  for (const std::string& path : Names()) {
    if (path.empty()) continue;
    FUZZ_CHECK(path.size() <= QEL_MAX_FILENAME_BYTES, "a path of %zu characters", path.size());
    CheckInside(path);
  }
}

uint32_t MaskOf(uint8_t control) {
  constexpr uint32_t kMasks[] = {QEL_LOG_MASK_TD, QEL_LOG_MASK_FD, QEL_LOG_MASK_IMAGE, QEL_LOG_MASK_STATUS,
                                 QEL_LOG_MASK_CONFIG};
  uint32_t mask = 0;
  for (int bit = 0; bit < 5; ++bit) {
    if ((control >> (bit + 1) & 1) != 0) mask |= kMasks[bit];
  }
  return mask;
}

void SetRoot(const std::string& text) {
  const std::string rootBefore = gLogfiles->GetRoot();
  const uint32_t code = Code([&] { gLogfiles->SetRoot(text); });
  FUZZ_CHECK(code == 0 || FuzzCodeIn(code, {QEL_ERR_LOG_NAME_REFUSED, QEL_ERR_BAD_PATH}) || code == kOutOfRange,
             "root: code 0x%08X", code);
  if (code == 0) {
    FUZZ_CHECK(Names() == Paths{}, "a new root keeps names");
    FUZZ_CHECK(IsFolder(CheckInside(gLogfiles->GetRoot())), "the root's folder is missing: %s",
               gLogfiles->GetRoot().c_str());
    return;
  }
  FUZZ_CHECK(gLogfiles->GetRoot() == rootBefore, "a refused root changed the root");
  // The names are forgotten before the new root is checked: none outlives a
  // refused root either.
  FUZZ_CHECK(Names() == Paths{}, "a refused root kept names");
}

// The folder of a target's path, as the collection makes it.
std::string FolderOf(const std::string& path) {
  const size_t cut = path.rfind('\\');
  return cut == std::string::npos ? path : path.substr(0, cut);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gRoot = new FuzzRoot;
  gLink = new QelDllServiceInterface;
  gConfig = new QelConfigCollection;
  gConfig->SetNumDevices(1);
  gConfig->SetActiveDevice(0);
  gLogfiles = new QelLogfileCollection(*gLink, *gConfig);
  std::atexit([] { delete gRoot; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static uint32_t runs = 0;
  if (++runs % kWipeEvery == 0) gRoot->Wipe();
  FuzzBytes in(data, size);
  const uint8_t control = in.Byte();
  const std::string root(in.Take(in.Byte()));
  const std::string name(in.Rest());
  const uint32_t mask = MaskOf(control);

  gRoot->Spell((control & 0x80) != 0);
  gLogfiles->Clear();
  gLogfiles->SetRoot("");
  if ((control & 1) != 0) SetRoot(root);

  const Paths before = Names();
  const uint32_t code = Code([&] { gLogfiles->SetName(mask, name); });
  FUZZ_CHECK(code == 0 || FuzzCodeIn(code, {QEL_ERR_LOG_NAME_REFUSED, QEL_ERR_LOG_PATH_TOO_LONG}) ||
                 (code == kOutOfRange && !name.empty()),
             "name: code 0x%08X", code);
  if (code != 0) FUZZ_CHECK(Names() == before, "a refused name changed the names");
  CheckNames();

  if (code == 0 && (control & 0x40) != 0) {
    const uint32_t made = Code([&] { gLogfiles->ValidateLogfileNames(mask); });
    FUZZ_CHECK(made == 0 || FuzzCodeIn(made, {QEL_ERR_BAD_PATH, QEL_ERR_LOG_PATH_TOO_LONG}), "folders: code 0x%08X",
               made);
    CheckNames();
    if (made == 0) {
      for (uint32_t slot = 0; slot < QelLogfileCollection::kSlotConfig; ++slot) {
        const QelLogfile& target = gLogfiles->Target(slot);
        if ((target.SourceMask() & mask) == 0) continue;
        FUZZ_CHECK(target.HasPath(), "target %u of the mask left without a name", slot);
        FUZZ_CHECK(IsFolder(CheckInside(FolderOf(target.Path()))), "no folder for %s", target.Path().c_str());
      }
    }
  }
  FUZZ_CHECK(gRoot->NothingBeside(), "something was made beside the root");
  return 0;
}
