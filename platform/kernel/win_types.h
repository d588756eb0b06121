// Win32-shaped scalar types of the platform stand-ins. Widths are those of
// the Windows API: DWORD is 32 bits on every platform (never `long`, which is
// 64 bits here).
#pragma once

#include <cstdint>

using DWORD = uint32_t;
using BOOL = int;
using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;
using LPDWORD = DWORD*;
