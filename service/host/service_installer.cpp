/*
 * Carries out the service program's command line: it installs or removes the service, prints the
 * version, or sends a user control to the running service, and turns the outcome into an exit
 * code. ParseArgs picks the action, and the power and flash options end in SendServiceMessage.
 * Short operations are finished once the control is delivered. Long flash operations first note
 * the progress and failure files already present, then send the control, then follow the fresh
 * files in WaitService100 until completion, failure or a time limit. Errors from the control
 * manager are printed with the text of the thread's last error.
 */
#include "service/host/service_installer.h"

#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <strings.h>

#include "common/runtime/last_error.h"
#include "common/runtime/log.h"
#include "common/runtime/qel_time.h"
#include "common/runtime/qel_version.h"
#include "platform/kernel/module_path.h"
#include "platform/paths/qel_paths.h"
#include "service/flash/flash_temp_folder.h"
#include "service/host/install_folders.h"
#include "service/host/service_handler.h"

namespace {

constexpr const char* kDisplayName = "QEL Data Access";
constexpr const char* kAccount = "NT AUTHORITY\\LocalService";

// Failure actions: the counter resets after a day; restart twice after 2 s,
// then nothing.
constexpr DWORD kResetPeriodS = 86400;
constexpr DWORD kRestartDelayMs = 2000;

// Two rhythms of WaitService100: the progress file is looked for every 100 ms and given up after 5
// s, about fifty tries; once it is open, the display is renewed every second.
constexpr int kOpenPollMs = 100;
constexpr int kOpenLimitMs = 5000;
constexpr int kDisplayPeriodMs = 1000;
constexpr int kStopPollMs = 1000;

// A null first argument stands for a value missing from the command line and equals nothing. The
// comparison keeps case, unlike that of the option names: "-POWER on" is taken, "-power On" is
// not.
bool Equals(const char* a, const char* b) { return a != nullptr && std::strcmp(a, b) == 0; }

// Records the calling thread's last platform error as the process's last
// error and answers its text.
std::string RecordLastError() {
  // Callers come here right after the failing platform call, since a later call may replace the
  // thread's last error.
  ErrorSet(GetLastError());
  char text[512];
  return LastErrorString(text, sizeof text);
}

// The mapped path of a file of the service's Temp folder.
std::string TempPath(std::string_view name) {
  // With an empty path the watch opens no file, so WaitService100 runs into its 5 s limit and
  // refers the user to the log file.
  try {
    return QelMapPath(QelFlashTempFile(name));
  } catch (...) {
    return {};  // a root the path cannot be mapped under: no progress to show
  }
}

// Help asked for is no unknown option.
bool AsksForHelp(const char* option) {
  return strcasecmp(option, "-help") == 0 || strcasecmp(option, "--help") == 0 || strcasecmp(option, "-h") == 0;
}

// Closes a service manager handle at the end of a scope.
class ScopedScHandle {
 public:
  explicit ScopedScHandle(SC_HANDLE handle) : mHandle(handle) {}
  ~ScopedScHandle() {
    if (mHandle != nullptr) CloseServiceHandle(mHandle);
  }
  // Not copyable, because two owners would close the same handle twice. Where a manager and a
  // service handle share a scope, the service is declared second and so is closed first.
  ScopedScHandle(const ScopedScHandle&) = delete;
  ScopedScHandle& operator=(const ScopedScHandle&) = delete;
  SC_HANDLE get() const { return mHandle; }
  explicit operator bool() const { return mHandle != nullptr; }

 private:
  SC_HANDLE mHandle;
};

}  // namespace

// Building the watch only stores the two mapped paths; no file is opened here, so the options that
// show no progress leave the files alone.
QelServiceInstaller::QelServiceInstaller(const char* serviceName, FILE* out)
    : mOut(out != nullptr ? out : stdout),
      mProgress(TempPath(QEL_FLASH_PROGRESS_FILE), TempPath(QEL_FLASH_FAILURE_FILE)) {
  std::snprintf(mName, sizeof mName, "%s", serviceName != nullptr ? serviceName : "");
}

// Option names match in any case. A missing option becomes an empty text that matches none of
// them, so it lists the options and ends with the usage code, while a request for help lists the
// same and counts as done.
int QelServiceInstaller::ParseArgs(int argc, char** argv) {
  const char* option = argc >= 2 ? argv[1] : "";
  if (strcasecmp(option, "-install") == 0) return Install() ? kExitDone : kExitFailed;
  if (strcasecmp(option, "-uninstall") == 0) return Uninstall() ? kExitDone : kExitFailed;
  if (strcasecmp(option, "-version") == 0) {
    // The version is packed as 8 bits major, 8 bits minor and 16 bits for the last part:
    // 0x0203000A would print as 2.3.10.
    std::fprintf(mOut, "Service Version %d.%d.%d\n", static_cast<int>(QEL_BUILD_VERSION >> 24),
                 static_cast<int>((QEL_BUILD_VERSION >> 16) & 0xFF), static_cast<int>(QEL_BUILD_VERSION & 0xFFFF));
    return kExitDone;
  }
  if (strcasecmp(option, "-power") == 0) return ParsePowerArgs(argc, argv);
  if (strcasecmp(option, "-flash") == 0) return ParseFlashArgs(argc, argv);
  ShowOptions();
  return AsksForHelp(option) ? kExitDone : kExitUsage;
}

int QelServiceInstaller::ParsePowerArgs(int argc, char** argv) {
  const char* value = argc >= 3 ? argv[2] : nullptr;
  // 0 marks a value that was missing or not recognised; this works because neither power control
  // has the code 0.
  DWORD control = 0;
  if (Equals(value, "on") || Equals(value, "ON") || Equals(value, "1")) control = QEL_CONTROL_POWER_ON;
  if (Equals(value, "off") || Equals(value, "OFF") || Equals(value, "0")) control = QEL_CONTROL_POWER_OFF;
  if (control == 0) {
    ShowOptions();
    return kExitUsage;
  }
  return SendControl(control, control == QEL_CONTROL_POWER_ON ? "power the devices on" : "power the devices off");
}

int QelServiceInstaller::ParseFlashArgs(int argc, char** argv) {
  // The long operations are announced and show their progress; the others
  // say what they asked for.
  struct FlashOption {
    const char* value;
    DWORD control;
    const char* announcement;
    const char* request;
  };
  // Each row sets exactly one of the two texts, and which one decides the path: an announcement
  // leads to LongFlashOperation, a request to SendControl. An announcement is used as a printf
  // format and must hold exactly one %s, which receives the log path.
  static constexpr FlashOption kOptions[] = {
      {"reference", QEL_CONTROL_FLASH_REFERENCE, nullptr,
       "start the device from the reference flash (the device is found and loaded again)"},
      {"default", QEL_CONTROL_FLASH_DEFAULT, nullptr,
       "start the device from the main flash (the device is found and loaded again)"},
      {"upgrade", QEL_CONTROL_FLASH_UPGRADE,
       "\nInstalling new flash program. This may take several seconds.\nCheck %s for progress.\n", nullptr},
      {"config", QEL_CONTROL_FLASH_CONFIG,
       "\nUpdating array configuration data. This may take several seconds.\nCheck %s for progress.\n", nullptr},
      {"restore", QEL_CONTROL_FLASH_RESTORE,
       "\nRestoring flash from backup. This may take several seconds.\nCheck %s for progress.\n", nullptr},
  };
  const char* value = argc >= 3 ? argv[2] : nullptr;
  for (const FlashOption& option : kOptions) {
    if (!Equals(value, option.value)) continue;
    return option.announcement != nullptr ? LongFlashOperation(option.control, option.announcement)
                                          : SendControl(option.control, option.request);
  }
  std::fprintf(mOut, "Contact ORV for details on the flash options.\n");
  return kExitUsage;
}

int QelServiceInstaller::LongFlashOperation(DWORD control, const char* announcement) {
  std::fprintf(mOut, announcement, gQelLogIdentity.logPath);
  // The files an earlier operation left stay until the service starts the
  // next one: they must not read as this one's progress or failure.
  NoteStaleProgress();
  // The control goes out only after the old files are noted. In the other order the service could
  // already have made its new progress file, which would then be taken for a stale one and not be
  // shown.
  if (!SendServiceMessage(control)) {
    mProgress.Close();
    return kExitFailed;
  }
  // The control reached the service; the display tells how far it got.
  return WaitService100(kFlashProgressSeconds);
}

// Done means here that the control was delivered; the service carries the operation out later, and
// its outcome is not waited for.
int QelServiceInstaller::SendControl(DWORD control, const char* request) {
  if (!SendServiceMessage(control)) return kExitFailed;
  std::fprintf(mOut, "Sent to %s: %s.\n", mName, request);
  return kExitDone;
}

void QelServiceInstaller::ShowOptions() {
  std::fprintf(mOut, "Options:\n");
  std::fprintf(mOut, " -install\n");
  std::fprintf(mOut, " -uninstall\n");
  std::fprintf(mOut, " -version\n");
  std::fprintf(mOut, " -power <on|off>\n");
  std::fprintf(mOut, " -flash <options>\n");
  std::fprintf(mOut, " -help\n");
}

bool QelServiceInstaller::SendServiceMessage(DWORD control) {
  ScopedScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) {
    std::fprintf(mOut, "Unable to connect to service control manager. Error: %s\n", RecordLastError().c_str());
    return false;
  }
  // Opened with no more than the right to send user-defined controls, so this handle cannot be
  // used to stop or to delete the service.
  ScopedScHandle service(OpenServiceA(manager.get(), mName, SERVICE_USER_DEFINED_CONTROL));
  if (!service) {
    std::fprintf(mOut, "Unable to access service. Error: %s\n", RecordLastError().c_str());
    return false;
  }
  SERVICE_STATUS status{};
  if (!ControlService(service.get(), control, &status)) {
    std::fprintf(mOut, "Failed.\nUnable to send message to service. Error: %s\n", RecordLastError().c_str());
    return false;
  }
  return true;
}

bool QelServiceInstaller::Install() {
  char path[PATH_MAX];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  // A length equal to the buffer size means that the path was cut off; registering it would name a
  // program that does not exist.
  if (length == 0 || length >= sizeof path) {
    std::fprintf(mOut, "Unable to determine service path. Error: %s\n", RecordLastError().c_str());
    return false;
  }
  for (const std::string& folder : QelInstallFolders()) {
    // The folders come before the registration, so a folder that cannot be made ends the
    // installation with no service created.
    if (const int err = QelMakeInstallFolder(folder)) {
      // The folder call returns its error as a number; it is set as the last error so that
      // RecordLastError can record it and give its text.
      SetLastError(static_cast<DWORD>(err));
      std::fprintf(mOut, "Unable to create folder %s. Error: %s\n", folder.c_str(), RecordLastError().c_str());
      return false;
    }
  }
  ScopedScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
  if (!manager) {
    std::fprintf(mOut, "Unable to access service control manager. Error: %s\n", RecordLastError().c_str());
    return false;
  }
  // The quotes keep a path with spaces together; without them the part up to the first space could
  // be taken for the program.
  const std::string binaryPath = std::string("\"") + path + "\"";
  // The handle needs the right to change the configuration for the two calls below, and the start
  // right because the failure actions include a restart. The account is a built-in one that takes
  // no password, hence the null at the end.
  ScopedScHandle service(CreateServiceA(manager.get(), mName, kDisplayName,
                                        SERVICE_QUERY_STATUS | SERVICE_START | SERVICE_CHANGE_CONFIG,
                                        SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                        binaryPath.c_str(), nullptr, nullptr, nullptr, kAccount, nullptr));
  if (!service) {
    const std::string error = RecordLastError();
    std::fprintf(mOut, "Failed.\nUnable to install %s. Error: %s\n", mName, error.c_str());
    return false;
  }
  std::fprintf(mOut, "%s is installed.\n", mName);

  // The last entry also serves the failures after the third, so ending with no action is what
  // stops the restarts until the counter resets.
  SC_ACTION actions[] = {
      {SC_ACTION_RESTART, kRestartDelayMs}, {SC_ACTION_RESTART, kRestartDelayMs}, {SC_ACTION_NONE, kRestartDelayMs}};
  // No reboot message and no command.
  SERVICE_FAILURE_ACTIONSA failureActions{kResetPeriodS, nullptr, nullptr, 3, actions};
  if (!ChangeServiceConfig2A(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failureActions)) {
    std::fprintf(mOut, "ChangeServiceConfig2: setting FAILURE_ACTIONS fails with rc=%X\n", GetLastError());
    return false;
  }
  // The actions apply also when the service stops with an error exit code.
  SERVICE_FAILURE_ACTIONS_FLAG flag{1};
  // Without the flag only a process that ends without reporting stopped counts as a failure. A
  // start that QelServiceHandler::Start refuses over its ports is reported as stopped with an
  // error number and would not be tried again.
  if (!ChangeServiceConfig2A(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag)) {
    std::fprintf(mOut, "ChangeServiceConfig2: setting FAILURE_ACTIONS_FLAG fails with rc=%X\n", GetLastError());
    return false;
  }
  return true;
}

bool QelServiceInstaller::Uninstall() {
  ScopedScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) {
    std::fprintf(mOut, "Unable to connect to service control manager. Error: %s\n", RecordLastError().c_str());
    return false;
  }
  ScopedScHandle service(OpenServiceA(manager.get(), mName, DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS));
  if (!service) {
    std::fprintf(mOut, "Unable to access service. Error: %s\n", RecordLastError().c_str());
    return false;
  }
  // Stays true when the stop is refused, so the result then depends on the deletion alone.
  bool stopped = true;
  SERVICE_STATUS status{};
  // A service that does not run refuses the stop: it is only removed.
  if (ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
    std::fprintf(mOut, "Stopping %s.", mName);
    std::fflush(mOut);
    for (;;) {
      SERVICE_STATUS now{};
      // A failed query leaves status at the last state read. If that was stop-pending, the service
      // counts as not stopped below, and the deletion is tried all the same.
      if (!QueryServiceStatus(service.get(), &now)) break;
      status = now;
      if (status.dwCurrentState != SERVICE_STOP_PENDING) break;
      std::fprintf(mOut, ".");
      std::fflush(mOut);
      SleepMs(kStopPollMs);
    }
    stopped = status.dwCurrentState == SERVICE_STOPPED;
    if (stopped) {
      std::fprintf(mOut, "\n%s is stopped.\n", mName);
    } else {
      std::fprintf(mOut, "\n%s failed to stop. Trying to delete anyway.\n", mName);
    }
  }
  if (!DeleteService(service.get())) {
    std::fprintf(mOut, "Failed.\nUnable to delete service. Error: %s\n", RecordLastError().c_str());
    return false;
  }
  std::fprintf(mOut, "%s is removed.\n", mName);
  // Removed while still running is not the whole of an uninstall.
  return stopped;
}

// Waits in two phases, first for a fresh progress file to appear, then for it to reach 100 bytes.
// Answers kExitDone at 100, kExitFailed once the failure file gives a reason, and kExitNotDone
// when time runs out, which leaves open whether the operation still runs. The watch is closed on
// every return, which also releases the stale files it holds open.
int QelServiceInstaller::WaitService100(int seconds) {
  std::fprintf(mOut, "\n");
  std::fflush(mOut);
  std::optional<std::string> failure;
  const uint64_t openStart = GetTickCount64Ms();
  while (!mProgress.TryOpen()) {
    // An operation may fail, and its progress file go with the device's
    // re-detection, before the file was seen.
    if ((failure = mProgress.Failure())) {
      std::fprintf(mOut, "%s\n", failure->c_str());
      mProgress.Close();
      return kExitFailed;
    }
    // Checked after both files were looked at, so even a slow start gets at least one try at each.
    if (GetTickCount64Ms() - openStart >= static_cast<uint64_t>(kOpenLimitMs)) {
      std::fprintf(mOut, "Unable to provide progress. Check logfile, %s, for status.\n", gQelLogIdentity.logPath);
      mProgress.Close();
      return kExitNotDone;
    }
    SleepMs(kOpenPollMs);
  }
  const uint64_t opened = GetTickCount64Ms();
  // Widened before the multiplication, so a large number of seconds does not overflow an int:
  // 3000000 s make 3000000000 ms. Zero or less gives a limit of 0, and the display loop is
  // skipped.
  const uint64_t limitMs = seconds > 0 ? static_cast<uint64_t>(seconds) * 1000u : 0;
  bool complete = false;
  while (!complete && !failure && GetTickCount64Ms() - opened < limitMs) {
    // The sleep comes first, so the first figure appears after a second. The limit is tested only
    // between rounds, so the wait can outlast it by about one round.
    SleepMs(kDisplayPeriodMs);
    const int64_t length = mProgress.Length();
    // One byte stands for one percent: a length of 37 shows 37%, and 100 or more ends the wait and
    // shows as 100.
    complete = length >= 100;
    // Reaching 100 takes precedence: the failure file is then not read. When a reason is found,
    // this round still prints its percentage, and the reason follows on a line of its own after
    // the loop.
    if (!complete) failure = mProgress.Failure();
    std::fprintf(mOut, "\r  progress: %d%% complete", static_cast<int>(complete ? 100 : length));
    // The carriage return rewrites the same line and no newline follows, so a line-buffered output
    // would hold the text back without the flush.
    std::fflush(mOut);
  }
  std::fprintf(mOut, "\n");
  mProgress.Close();
  if (complete) return kExitDone;
  if (failure) {
    std::fprintf(mOut, "%s\n", failure->c_str());
    return kExitFailed;
  }
  std::fprintf(mOut, "Operation still active, or unexpectedly stopped. Check logfile, %s, for status\n",
               gQelLogIdentity.logPath);
  return kExitNotDone;
}
