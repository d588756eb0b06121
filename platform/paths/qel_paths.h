// Fixed Windows paths on Linux. The system's paths stay their Windows texts
// everywhere they are shown (log lines, messages, XML); only the file call
// maps them, through QelMapPath:
//
//   X:\a\b   ->   $QEL_ROOT/drives/X/a/b
//
// '\' and '/' both separate components, empty and "." components are
// dropped, and a ".." component is refused with QEL_ERR_INVALID_PARAMETER so
// that no text can climb out of the root. QEL_ROOT defaults to
// /var/lib/qelaccess.
#pragma once

#include <string>
#include <string_view>

inline constexpr const char* QEL_DEFAULT_ROOT = "/var/lib/qelaccess";

// The root in use: the value set by QelPathsSetRoot, else $QEL_ROOT, else the
// default. Read when first needed.
std::string QelPathsRoot();

// Replaces the root for this process (tests); an empty text returns to the
// environment's root.
void QelPathsSetRoot(const std::string& root);

// Maps a Windows path (drive form "C:\..." or a relative path) to the Linux
// file system. A relative path stays relative (separators converted). Throws
// QEL_ERR_INVALID_PARAMETER for a ".." component.
std::string QelMapPath(std::string_view windowsPath);

// open(2) of a mapped path that refuses a symbolic link in the last
// component (O_NOFOLLOW) and closes on exec. Returns -1 with errno set.
int QelOpenNoFollow(const std::string& linuxPath, int flags, int mode = 0664);
