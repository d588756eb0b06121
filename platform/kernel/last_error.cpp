/*
 * Keeps one error number per thread, zero until that thread sets one.
 */
#include "platform/kernel/last_error.h"

namespace {
thread_local DWORD tLastError = 0;
}  // namespace

DWORD GetLastError() { return tLastError; }

void SetLastError(DWORD error) { tLastError = error; }
