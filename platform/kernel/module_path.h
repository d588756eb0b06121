// The running program's own file name.
#pragma once

#include "platform/kernel/win_types.h"

// The full path of the running program (the module argument must be null:
// only the program itself is known), as the target of /proc/self/exe.
// Copies at most size - 1 characters and a terminating zero and returns the
// number of characters copied without the zero. A path that does not fit is
// cut, `size` is returned and the last error is ENAMETOOLONG. A failure
// returns 0 with the last error set (EINVAL for a module or a null buffer).
DWORD GetModuleFileNameA(void* module, char* filename, DWORD size);
