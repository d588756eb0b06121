// Fixed Windows paths on Linux. The system's paths stay their Windows texts
// everywhere they are shown (log lines, messages, XML); only the file call
// maps them, through QelMapPath:
//
//   X:\a\b   ->   $QEL_ROOT/drives/X/a/b
//
// '\' and '/' both separate components, empty and "." components are
// dropped, and a ".." component is refused so that no text can climb out of
// the root. A text holding a NUL or another control character is refused as
// well: the file call would stop at the NUL (so "C:\..<NUL>" would climb after
// all) and a control character never belongs to a file name of the system.
// QEL_ROOT defaults to /var/lib/qelaccess.
//
// Paths that an application hands the client library follow
// QelMapCallerPath: the drive form is mapped, anything else is the
// application's own Linux path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr const char* QEL_DEFAULT_ROOT = "/var/lib/qelaccess";

// What a refused path text raises: the system's parameter code, thrown as a
// bare 32-bit value like every code of the system (the runtime checks that
// the two values are one).
inline constexpr uint32_t QEL_PATHS_ERR_INVALID_PARAMETER = 0x23200212;

// The root in use: the value set by QelPathsSetRoot, else $QEL_ROOT, else the
// default. Read when first needed.
std::string QelPathsRoot();

// Replaces the root for this process (tests); an empty text returns to the
// environment's root.
void QelPathsSetRoot(const std::string& root);

// True when no character of the text is a NUL or a control character
// (0x01-0x1F, 0x7F). Bytes from 0x80 up (UTF-8) are allowed.
bool QelPathTextAllowed(std::string_view text);

// Maps a Windows path to the Linux file system: the drive form ("C:\...",
// any letter case, also "C:" followed directly by a name) goes below the
// root's drives folder, a rooted text without a drive ("\x") below drive C,
// and a relative text stays relative with its separators converted. A
// trailing separator is kept. Nothing is cut: a path too long for the file
// system fails at the file call. Throws QEL_PATHS_ERR_INVALID_PARAMETER for a
// ".." component or a text that QelPathTextAllowed refuses.
std::string QelMapPath(std::string_view windowsPath);

// True for the drive form as an application writes it: a letter, ':' and
// then a separator or nothing ("C:\Data", "d:/x", "C:").
bool QelIsDrivePath(std::string_view text);

// A path that an application hands the client library (configuration files,
// log names and roots, playback sources): the drive form is mapped by
// QelMapPath; any other text is the caller's own Linux path and is used as
// given ("/home/u/a.xml", "logs/run1", even "../x"). Throws
// QEL_PATHS_ERR_INVALID_PARAMETER for a text with a NUL or control character,
// and as QelMapPath does for the drive form.
std::string QelMapCallerPath(std::string_view callerPath);

// open(2) of a mapped path that refuses a symbolic link in the last
// component (O_NOFOLLOW) and closes on exec. With O_CREAT a new file gets
// `mode` (less the umask), and an existing file of ours that grants more than
// `mode` loses the extra rights, so a file left by an older build with wider
// rights is narrowed on its next use. Returns -1 with errno set.
int QelOpenNoFollow(const std::string& linuxPath, int flags, int mode = 0600);
