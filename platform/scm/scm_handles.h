// Manager and service handles. A handle is valid from its opening call to
// CloseServiceHandle; every call checks it against the live set, so a closed
// or foreign handle fails with EBADF instead of being used.
#pragma once

#include <string>

#include "platform/scm/scm.h"

struct QelScmHandle {
  bool isService;
  DWORD access;
  std::string name;  // service name (empty for the manager)
};

// Failure returns of the calls: the error becomes the caller's last error.
inline BOOL ScmFail(DWORD error) {
  SetLastError(error);
  return 0;
}
inline SC_HANDLE ScmFailHandle(DWORD error) {
  SetLastError(error);
  return nullptr;
}

SC_HANDLE ScmNewHandle(bool isService, DWORD access, const std::string& name);

// A copy of the handle's data when the handle is live and of the kind asked
// for; false with the last error EBADF otherwise.
bool ScmLookupHandle(SC_HANDLE handle, bool isService, QelScmHandle& out);

// False with EBADF for a handle that is not live.
bool ScmFreeHandle(SC_HANDLE handle);
