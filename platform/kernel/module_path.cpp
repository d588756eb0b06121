/*
 * Reads the link into a local buffer first, then copies it out with the terminator that readlink
 * does not add.
 */
#include "platform/kernel/module_path.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/kernel/last_error.h"

DWORD GetModuleFileNameA(void* module, char* filename, DWORD size) {
  if (module != nullptr || filename == nullptr || size == 0) {
    SetLastError(EINVAL);
    return 0;
  }
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
  if (n < 0) {
    SetLastError(static_cast<DWORD>(errno));
    return 0;
  }
  // readlink cuts silently, so a completely filled buffer may hold only part of the path.
  if (static_cast<size_t>(n) >= sizeof path) {
    SetLastError(ENAMETOOLONG);
    return 0;
  }
  const size_t length = static_cast<size_t>(n);
  // Equal is too long as well: 10 characters need size 11.
  if (length >= size) {
    // Cut to fit, terminated, as the Windows call does.
    std::memcpy(filename, path, size - 1);
    filename[size - 1] = '\0';
    SetLastError(ENAMETOOLONG);
    return size;
  }
  std::memcpy(filename, path, length);
  filename[length] = '\0';
  return static_cast<DWORD>(length);
}
