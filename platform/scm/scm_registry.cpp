// Registration calls: the manager handle, creating, opening, configuring and
// deleting services, closing handles.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/scm/scm.h"
#include "platform/scm/scm_files.h"
#include "platform/scm/scm_handles.h"

namespace {

constexpr unsigned kServicesDirMode = 0755;

std::string Text(const char* text) { return text != nullptr ? text : ""; }

// The dependency list: names one after the other, each ending in a zero
// byte, the list ending in one more. Stored as names separated by '/',
// which a service name cannot hold.
bool JoinDependencies(const char* list, std::string& out) {
  out.clear();
  if (list == nullptr) return true;
  for (const char* p = list; *p != '\0'; p += std::char_traits<char>::length(p) + 1) {
    if (!ScmValidName(p)) return false;
    if (!out.empty()) out += '/';
    out += p;
  }
  return true;
}

bool AccessGranted(const QelScmHandle& handle, DWORD needed) {
  return (handle.access & needed) == needed;
}

}  // namespace

SC_HANDLE OpenSCManagerA(LPCSTR machineName, LPCSTR /*databaseName*/, DWORD desiredAccess) {
  if (machineName != nullptr && machineName[0] != '\0') {
    SetLastError(EINVAL);
    return nullptr;
  }
  return ScmNewHandle(false, desiredAccess, "");
}

SC_HANDLE CreateServiceA(SC_HANDLE manager, LPCSTR serviceName, LPCSTR displayName, DWORD desiredAccess,
                         DWORD serviceType, DWORD startType, DWORD errorControl, LPCSTR binaryPathName,
                         LPCSTR loadOrderGroup, LPDWORD tagId, LPCSTR dependencies, LPCSTR serviceStartName,
                         LPCSTR /*password: never stored*/) {
  QelScmHandle scm;
  if (!ScmLookupHandle(manager, false, scm)) return nullptr;
  if (!AccessGranted(scm, SC_MANAGER_CREATE_SERVICE)) return ScmFailHandle(EACCES);
  std::string dependencyList;
  if (!ScmValidName(serviceName) || binaryPathName == nullptr || binaryPathName[0] == '\0' ||
      !ScmValidText(displayName) || !ScmValidText(binaryPathName) || !ScmValidText(loadOrderGroup) ||
      !ScmValidText(serviceStartName) || !JoinDependencies(dependencies, dependencyList)) {
    return ScmFailHandle(EINVAL);
  }
  if (const int err = ScmMakeFolder(ScmServicesDir(), kServicesDirMode)) return ScmFailHandle(static_cast<DWORD>(err));
  const std::string folder = ScmServiceDir(serviceName);
  if (::mkdir(folder.c_str(), kServicesDirMode) != 0) {
    return ScmFailHandle(errno == EEXIST ? ERROR_SERVICE_EXISTS : static_cast<DWORD>(errno));
  }
  const ScmKeyValues config = {
      {"DisplayName", Text(displayName != nullptr ? displayName : serviceName)},
      {"ServiceType", std::to_string(serviceType)},
      {"StartType", std::to_string(startType)},
      {"ErrorControl", std::to_string(errorControl)},
      {"BinaryPathName", binaryPathName},
      {"LoadOrderGroup", Text(loadOrderGroup)},
      {"Dependencies", dependencyList},
      {"ServiceStartName", Text(serviceStartName)},
  };
  if (const int err = ScmWriteFileAtomic(folder + "/config", ScmFormatKeyValues(config))) {
    // No half-made registration stays behind.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return ScmFailHandle(static_cast<DWORD>(err));
  }
  if (tagId != nullptr) *tagId = 0;
  return ScmNewHandle(true, desiredAccess, serviceName);
}

SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR serviceName, DWORD desiredAccess) {
  QelScmHandle scm;
  if (!ScmLookupHandle(manager, false, scm)) return nullptr;
  if (!ScmValidName(serviceName)) return ScmFailHandle(EINVAL);
  if (const DWORD err = ScmCheckRegistered(serviceName)) return ScmFailHandle(err);
  return ScmNewHandle(true, desiredAccess, serviceName);
}

BOOL ChangeServiceConfig2A(SC_HANDLE service, DWORD infoLevel, LPVOID info) {
  QelScmHandle h;
  if (!ScmLookupHandle(service, true, h)) return 0;
  if (!AccessGranted(h, SERVICE_CHANGE_CONFIG)) return ScmFail(EACCES);
  if (info == nullptr) return ScmFail(EINVAL);
  if (const DWORD err = ScmCheckRegistered(h.name)) return ScmFail(err);
  const std::string path = ScmServiceDir(h.name) + "/failure_actions";
  ScmKeyValues values = ScmReadKeyValues(path);
  if (infoLevel == SERVICE_CONFIG_FAILURE_ACTIONS) {
    const auto* actions = static_cast<const SERVICE_FAILURE_ACTIONSA*>(info);
    if (!ScmValidText(actions->lpRebootMsg) || !ScmValidText(actions->lpCommand)) return ScmFail(EINVAL);
    // A null list leaves the actions and the reset period as they are; a
    // null text leaves that text, an empty one removes it.
    if (actions->lpsaActions != nullptr) {
      std::string list;
      for (DWORD i = 0; i < actions->cActions; ++i) {
        const SC_ACTION& a = actions->lpsaActions[i];
        if (a.Type > SC_ACTION_RUN_COMMAND) return ScmFail(EINVAL);
        // Restarting is starting: the handle must carry the right to start.
        if (a.Type == SC_ACTION_RESTART && !AccessGranted(h, SERVICE_START)) return ScmFail(EACCES);
        if (!list.empty()) list += ',';
        list += std::to_string(static_cast<DWORD>(a.Type)) + "/" + std::to_string(a.Delay);
      }
      ScmSetKeyValue(values, "ResetPeriod", std::to_string(actions->dwResetPeriod));
      ScmSetKeyValue(values, "Actions", list);
    }
    if (actions->lpRebootMsg != nullptr) ScmSetKeyValue(values, "RebootMsg", actions->lpRebootMsg);
    if (actions->lpCommand != nullptr) ScmSetKeyValue(values, "Command", actions->lpCommand);
  } else if (infoLevel == SERVICE_CONFIG_FAILURE_ACTIONS_FLAG) {
    const auto* flag = static_cast<const SERVICE_FAILURE_ACTIONS_FLAG*>(info);
    ScmSetKeyValue(values, "FailureActionsOnNonCrashFailures", flag->fFailureActionsOnNonCrashFailures ? "1" : "0");
  } else {
    return ScmFail(EINVAL);
  }
  if (const int err = ScmWriteFileAtomic(path, ScmFormatKeyValues(values))) return ScmFail(static_cast<DWORD>(err));
  return 1;
}

BOOL DeleteService(SC_HANDLE service) {
  QelScmHandle h;
  if (!ScmLookupHandle(service, true, h)) return 0;
  if (!AccessGranted(h, DELETE)) return ScmFail(EACCES);
  if (const DWORD err = ScmCheckRegistered(h.name)) return ScmFail(err);
  std::error_code ec;
  std::filesystem::remove_all(ScmServiceDir(h.name), ec);
  if (ec) return ScmFail(static_cast<DWORD>(ec.value()));
  return 1;
}

BOOL CloseServiceHandle(SC_HANDLE handle) { return ScmFreeHandle(handle) ? 1 : 0; }
