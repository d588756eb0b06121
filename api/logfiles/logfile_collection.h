// QelLogfileCollection: where the service writes the data logs. Five targets
// in slot order TD (mask 1, "_TD.log"), FD (2, "_FD.log"), image (16,
// "_IMAGE.bin"), status (4, "_STATUS.log") and the configuration XML file
// (0x4000, ".xml"); the root folder under which names are placed (default
// "C:\Data\Orvane"); and whether acquisition is started.
//
// Names keep their Windows form ("C:\Data\Orvane\run\run_TD.log"): that text
// goes to the service and into the configuration XML. Folders are created
// through the platform's path mapping, with the umask's mode.
//
// Logging requested before acquisition starts waits for the start
// (StartActiveLogging), except the status log, which begins at once. Each
// beginning tells the service every path first (UPDATE_FILENAME), then
// writes the configuration XML file, then starts the logs (START_LOGGING),
// so that a start refused for its XML file leaves no log file behind.
//
// Name texts are checked before anything changes: a ".." component, a ":\"
// anywhere but after a single leading drive letter, or a control character
// is refused (0x23210212), in the text given and in the paths made of it,
// and so is a path longer than the 259 characters the service keeps for a
// name (0x23290207).
//
// No lock: the exports are called from one application thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "api/logfiles/logfile.h"
#include "common/channel/service_message.h"
#include "common/runtime/qel_error_codes.h"

class QelConfigCollection;
class QelDllServiceInterface;

inline constexpr const char* QEL_DEFAULT_LOG_ROOT = "C:\\Data\\Orvane";
inline constexpr uint32_t QEL_LOG_MASK_TD = 1;
inline constexpr uint32_t QEL_LOG_MASK_FD = 2;
inline constexpr uint32_t QEL_LOG_MASK_STATUS = 4;
inline constexpr uint32_t QEL_LOG_MASK_IMAGE = 16;
inline constexpr uint32_t QEL_LOG_MASK_DATA = 19;  // TD | FD | image
inline constexpr uint32_t QEL_LOG_MASK_CONFIG = 0x4000;

inline constexpr QelErrorCode QEL_ERR_LOG_NAME_REFUSED = 0x23210212;
inline constexpr QelErrorCode QEL_ERR_LOG_PATH_TOO_LONG = 0x23290207;

class QelLogfileCollection {
 public:
  static constexpr uint32_t kSlotTd = 0;
  static constexpr uint32_t kSlotFd = 1;
  static constexpr uint32_t kSlotImage = 2;
  static constexpr uint32_t kSlotStatus = 3;
  static constexpr uint32_t kSlotConfig = 4;
  static constexpr uint32_t kSlots = 5;

  // The link sends the requests; the configuration collection's active
  // device receives the log paths and is written as the XML file.
  QelLogfileCollection(QelDllServiceInterface& link, QelConfigCollection& config);
  QelLogfileCollection(const QelLogfileCollection&) = delete;
  QelLogfileCollection& operator=(const QelLogfileCollection&) = delete;

  // Clears all five targets (names and flags; nothing is sent).
  void Clear();
  // Targets whose mask shares a bit with mask.
  uint32_t CountSources(uint32_t mask) const;
  // OR of the masks of the enabled targets.
  uint32_t EnabledLogfileSources() const;
  // Some target of mask is active.
  bool IsActive(uint32_t mask) const;
  // The path of the first target of mask in slot order ("" for none).
  std::string GetName(uint32_t mask) const;
  const std::string& GetRoot() const { return mRoot; }
  // A new root: "" is the default root; a text without a drive goes under the
  // default root. The folder is created. 0x23200426 while a TD, FD or image
  // log is active (nothing changed); otherwise every name is forgotten first,
  // also when the root is then refused: 0x23200425 (and an Error log line)
  // when the folder cannot be created, a symbolic link in its path below the
  // root included, the root staying as it was.
  void SetRoot(const std::string& path);
  // Names the targets of mask from an application's name (see the source for
  // the rules); "" forgets every name. 0x23200426 while a target of mask is
  // active.
  void SetName(uint32_t mask, const std::string& name);

  // The local time as "%y%m%d_%H%M%S".
  static std::string GenerateDefaultName();
  // '/' becomes '\', one leading and one trailing '\' are dropped; a text
  // left empty throws std::out_of_range.
  static std::string ConvertBackslash(const std::string& text);
  // Creates the folder and its parents (a bare drive is never created);
  // 0 when it exists afterwards, else the platform's error number (ELOOP for
  // a symbolic link in the path below the root: nothing is made through it).
  static uint32_t CreateDirectoryTree(const std::string& windowsPath);

  // Targets of mask without a name get default names from one new stamp
  // under the root, and their folders are created.
  void ValidateLogfileNames(uint32_t mask);
  // The TD, FD and image paths of mask into the active configuration.
  void UpdateConfig(uint32_t mask);
  // UPDATE_FILENAME of every target of mask, then of the configuration file.
  void UpdateFilenames(uint32_t mask);
  // SetLoggingState of every target of mask but the configuration file.
  void SetLoggingStates(uint32_t mask, uint32_t state);
  // Names and announces the targets of mask, writes the configuration XML
  // file (when mask is not 0), then starts the targets: an XML file that
  // cannot be written (0x23200424) refuses the start before any log of it
  // began.
  void BeginLogging(uint32_t mask);
  // Requests logging of mask: begun now while started or for the status log
  // alone, else at the start of acquisition.
  void StartLogging(uint32_t mask);
  // At the start of acquisition: begins every requested target.
  void StartActiveLogging();
  // Stops the targets of mask in the service; their names stay.
  void StopLogging(uint32_t mask);
  // At the stop of acquisition: stops the TD, FD and image targets and
  // forgets every name.
  void StopLogging();

  bool IsStarted() const { return mStarted; }
  const QelLogfile& Target(uint32_t slot) const { return *mTargets.at(slot); }

 private:
  // Creates the folder of a path (the text before its last '\').
  static void CreateFolderOf(const std::string& path);

  QelDllServiceInterface& mLink;
  QelConfigCollection& mConfig;
  std::array<std::unique_ptr<QelLogfile>, kSlots> mTargets;
  std::string mRoot = QEL_DEFAULT_LOG_ROOT;
  bool mStarted = false;
};
