// The calling thread's last platform error, kept the way the Windows API
// keeps it: every stand-in call that fails sets it before returning its
// failure value; a successful call leaves it unchanged.
//
// Numbers that only a Windows facility has (the service manager's 1052 and
// up, 120) keep their Windows values; every failure that comes from the
// operating system carries its errno value, as every platform error of this
// system does on Linux.
#pragma once

#include "platform/kernel/win_types.h"

DWORD GetLastError();
void SetLastError(DWORD error);
