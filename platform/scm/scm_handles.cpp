/*
 * Keeps a process-wide set of open handles under one mutex, so that a handle is checked against
 * the set before its object is read or deleted.
 */
#include "platform/scm/scm_handles.h"

#include <cerrno>
#include <mutex>
#include <set>

namespace {

struct LiveHandles {
  std::mutex mutex;
  std::set<SC_HANDLE> handles;
};

LiveHandles& Live() {
  static auto* live = new LiveHandles;  // never destroyed: handles may be closed during exit
  return *live;
}

}  // namespace

SC_HANDLE ScmNewHandle(bool isService, DWORD access, const std::string& name) {
  auto* handle = new QelScmHandle{isService, access, name};
  LiveHandles& live = Live();
  std::lock_guard<std::mutex> lock(live.mutex);
  live.handles.insert(handle);
  return handle;
}

bool ScmLookupHandle(SC_HANDLE handle, bool isService, QelScmHandle& out) {
  LiveHandles& live = Live();
  std::lock_guard<std::mutex> lock(live.mutex);
  // Membership is tested first: a closed handle is compared as a pointer but never dereferenced.
  if (live.handles.count(handle) == 0 || handle->isService != isService) {
    SetLastError(EBADF);
    return false;
  }
  // A copy, so the caller can go on without the mutex even if another thread closes the handle.
  out = *handle;
  return true;
}

bool ScmFreeHandle(SC_HANDLE handle) {
  LiveHandles& live = Live();
  std::lock_guard<std::mutex> lock(live.mutex);
  if (live.handles.erase(handle) == 0) {
    SetLastError(EBADF);
    return false;
  }
  delete handle;
  return true;
}
