// The maintenance operations that the installer starts through service
// controls: program upgrade and configuration update from files in the Temp
// folder, and the restore of both areas from the reference flash. They
// never throw: a failing step is logged and the operation answers false,
// leaving a half-written area as it is. A failed operation ends with one
// line that gives its first cause, in the log and in the failure file that
// the installer watches; only a successful one says it is complete.
#include <string>
#include <vector>

#include "common/runtime/log.h"
#include "platform/paths/qel_paths.h"
#include "service/flash/flash_config.h"
#include "service/flash/flash_temp_folder.h"

namespace {
// A controller serial names the configuration file: it must be a plain
// file name, so that no flash content can lead the service to another file.
bool PlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of("/\\") != std::string::npos) return false;
  return name.find('\0') == std::string::npos && QelPathTextAllowed(name);
}

void RemoveTempFile(std::string_view name) {
  try {
    QelRemoveNoFollow(QelMapPath(QelFlashTempFile(name)));
  } catch (...) {
    // The fixed names always map.
  }
}
}  // namespace

template <typename Steps>
bool QelFlashConfig::RunMaintenance(std::string_view failed, Steps steps) {
  mFailure.clear();
  try {
    steps();
    return true;
  } catch (QelErrorCode code) {
    // 0: the failing step (or the flash selection) has given its cause.
    if (code != 0) StepFailed(LogQelErrorText("Flash maintenance failed", code));
  } catch (...) {
    StepFailed("Unknown error in flash maintenance");
  }
  const std::string line = std::string(failed) + ": " + (mFailure.empty() ? "cause unknown" : mFailure);
  LogErrorMessage(line);
  mProgress.Fail(line);
  return false;
}

void QelFlashConfig::StepFailed(const std::string& cause, int level) {
  LogMessage(cause, level);
  if (mFailure.empty()) mFailure = cause;
}

void QelFlashConfig::StepFailed(const std::string& cause) { StepFailed(cause, QEL_LOG_ERROR); }

void QelFlashConfig::SelectChipEx(uint32_t id) {
  try {
    mDevice.FlashSelectEx(id);
  } catch (QelErrorCode code) {
    // The device has logged why; the reason names the chip.
    if (code == 0 && mFailure.empty()) mFailure = LogNumbersText("Unable to select flash: id=", {id});
    throw;
  }
}

bool QelFlashConfig::UpgradeProgram() {
  LogSystemMessage("Starting flash upgrade.");
  const bool ok = RunMaintenance("Upgrade failed", [this] {
    ProgressSet(0);
    SelectChipEx(QEL_FLASH_CHIP_MAIN);
    ProgressSet(5);
    std::vector<uint8_t> program(mProgramBytes);
    LoadVhdlEx(QelFlashTempFile("upgrade.bin"), program.data(), mProgramBytes);
    ProgressSet(50);
    WriteVhdlEx(program.data(), mProgramBytes);
    ProgressSet(100);
  });
  // Only an upgrade that wrote the whole program says it is complete.
  if (ok) LogSystemMessage("Upgrade complete.");
  return ok;
}

bool QelFlashConfig::UpdateConfig() {
  LogInfoMessage("Updating flash configuration from file.");
  const bool ok = RunMaintenance("Update failed", [this] {
    ProgressSet(0);
    SelectChipEx(QEL_FLASH_CHIP_MAIN);
    ProgressSet(5);
    const std::string& serial = mConfig.Array().Controller().Sn;
    if (!PlainFileName(serial)) {
      StepFailed("Controller serial is not a plain file name; no configuration file is read");
      QelThrow(0);
    }
    std::vector<uint8_t> area(mConfigAreaBytes);
    LoadConfigEx(QelFlashTempFile(serial + ".cfg"), area.data(), mConfigAreaBytes);
    ProgressSet(50);
    WriteConfigEx(area.data(), mConfigAreaBytes);
    ProgressSet(100);
  });
  if (ok) LogInfoMessage("Update complete.");
  return ok;
}

bool QelFlashConfig::RestoreFromReference() {
  LogSystemMessage("Restoring flash from reference.");
  // An unconfigured device (the case a restore serves) has no area from a
  // load: the top 64 KB hold either format's area.
  const uint32_t loadedStart = mConfigAreaStart;
  const uint32_t loadedBytes = mConfigAreaBytes;
  if (mConfigAreaBytes == 0) {
    mConfigAreaStart = QEL_FLASH_AREA_V2;
    mConfigAreaBytes = QEL_FLASH_AREA_V2_BYTES;
  }
  const bool ok = RunMaintenance("Restore failed", [this] {
    const std::string programFile = QelFlashTempFile("flash.bin");
    const std::string configFile = QelFlashTempFile("flash.cfg");
    std::vector<uint8_t> program(mProgramBytes);
    std::vector<uint8_t> area(mConfigAreaBytes);
    ProgressSet(0);
    SelectChipEx(QEL_FLASH_CHIP_REFERENCE);
    ReadVhdlEx(program.data(), mProgramBytes);
    SaveVhdlEx(programFile, program.data(), mProgramBytes);
    ProgressSet(30);
    ReadConfigEx(area.data(), mConfigAreaBytes);
    SaveConfigEx(configFile, area.data(), mConfigAreaBytes);
    ProgressSet(50);
    SelectChipEx(QEL_FLASH_CHIP_MAIN);
    LoadVhdlEx(programFile, program.data(), mProgramBytes);
    LoadConfigEx(configFile, area.data(), mConfigAreaBytes);
    ProgressSet(60);
    WriteVhdlEx(program.data(), mProgramBytes);
    ProgressSet(80);
    WriteConfigEx(area.data(), mConfigAreaBytes);
    ProgressSet(100);
  });
  if (ok) LogSystemMessage("Restore complete.");
  RemoveTempFile("flash.bin");
  RemoveTempFile("flash.cfg");
  mConfigAreaStart = loadedStart;
  mConfigAreaBytes = loadedBytes;
  return ok;
}
