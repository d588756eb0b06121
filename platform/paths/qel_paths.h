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
// application's own Linux path (a relative one taken from the application's
// working folder).
//
// Files and folders are opened and made through the functions at the end:
// below the root no component is followed if it is a symbolic link (whoever
// may write into one of its folders must not redirect what the service or
// the library writes), elsewhere only the last component is not followed;
// and no open waits on a FIFO or a device. A path lies below the root when
// the folders the kernel walks for it meet the root, however its text spells
// the root.
#pragma once

#include <cstdint>
#include <cstdio>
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

// The root as the kernel sees it now: the root's folder with every link on
// the way to it resolved (realpath(3)), resolved at each call, so that a
// root whose link was re-pointed is the folder it points to now. "" while
// the root cannot be resolved (it does not exist yet).
std::string QelPathsResolvedRoot();

// A path's text with repeated '/', "." components and a trailing '/' taken
// out ("/r//drives/./C/" becomes "/r/drives/C"); ".." stays, as the folder
// before it may be a link. "/" stays "/", "" stays "".
std::string QelNormalisedPathText(std::string_view path);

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

// True when QelMapPath places the text below the root: the drive form (also
// "C:name") or a rooted text ("\x", "/x"). Any other text would stay
// relative and name a file in the working folder of whichever process opens
// it.
bool QelMapsBelowRoot(std::string_view text);

// A path that an application hands the client library (configuration files,
// log names and roots, playback sources): the drive form is mapped by
// QelMapPath; any other text is the caller's own Linux path and is used as
// given ("/home/u/a.xml", even "/x/../y"), a relative one ("logs/run1",
// "../x") below the application's working folder of the moment, so that the
// text means the same file whatever opens it later. The working folder is
// read once per call; when it cannot be read (it was removed), the text
// stays relative. "" stays "". Throws QEL_PATHS_ERR_INVALID_PARAMETER for a
// text with a NUL or control character, and as QelMapPath does for the drive
// form.
std::string QelMapCallerPath(std::string_view callerPath);

// QelMapCallerPath for a file call: false (and *hostPath untouched) for a
// text it refuses, which names no file the system opens, so that the call
// fails as for any file it cannot open or make.
bool QelTryMapCallerPath(std::string_view callerPath, std::string* hostPath);

// ---------------------------------------------------------------------------
// Opening and making files and folders (path_open.cpp)

// open(2) of a mapped path that never follows a symbolic link where it could
// redirect a write: below the root no component after the root may be a
// link, elsewhere the last component may not (O_NOFOLLOW); a ".." component
// below the root is refused with EXDEV. A link met fails with ELOOP.
//
// Below the root is where the path lands, not how it is spelled: the path
// is walked folder by folder from where it starts ("/", or the working
// folder for a relative one), following links before the root as the
// kernel does (a link's text is walked from the link's folder; a link in
// /proc, such as a process's root, working folder or descriptor, jumps to
// its object), and from the first folder whose device and inode are those
// of the root, $QEL_ROOT as the system resolves it at the call, no link is
// followed. A walk that starts or jumps into a folder below the root is
// below it from there. So the root as written, as it resolves, with "//",
// through a sibling and "..", through /proc, through an alias link or a
// link to a folder within it, or from a working folder within it, is one
// root; a root reached through a link of the administrator's is the root.
// A path that names the root as $QEL_ROOT is written (the service's own
// paths, the drive form) opens the root's text and then the rest in one
// openat2(RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH) where the kernel has it,
// else component by component with O_NOFOLLOW. Closes on exec. With
// O_CREAT a new file gets `mode` (less the umask), and an existing file of
// ours that grants more than `mode` loses the extra rights, so a file left
// by an older build with wider rights is narrowed on its next use. Returns
// -1 with errno set.
int QelOpenNoFollow(const std::string& linuxPath, int flags, int mode = 0600);

// mkdir(2) of the last component under the rules of QelOpenNoFollow. 0 when
// the folder was made or a folder (not a link to one) stands there already;
// ELOOP for a link at any component checked, ENOTDIR when something else
// stands there, else the errno of the failing call.
int QelMakeFolderNoFollow(const std::string& linuxPath, unsigned mode);

// unlink(2) of the file at a mapped path, its folders walked as
// QelOpenNoFollow walks them (a link at the name itself is removed: unlink
// never follows one). 0, or -1 with errno set.
int QelRemoveNoFollow(const std::string& linuxPath);

// rename(2) of one mapped path to another, the folders of both walked as
// QelOpenNoFollow walks them (a link at either name is moved or replaced,
// never followed). 0, or -1 with errno set.
int QelRenameNoFollow(const std::string& from, const std::string& to);

// Keeps `fd` (from an open with O_NONBLOCK) only when it is a regular file,
// and then clears O_NONBLOCK again. Anything else (a FIFO, a device, a
// folder) is closed and -1 returned with errno EINVAL; -1 passes through
// with its errno. An open without O_NONBLOCK would wait for good on a FIFO
// without a writer (or reader), so every file the system reads or writes at
// a caller's path is opened with it and then checked here.
int QelKeepRegularFile(int fd);

// A regular file for reading, at a path of the caller's choice, walked
// as QelOpenNoFollow walks it: below the root no link is followed; outside
// it links are followed, the last component too (reading what a link names
// is the caller's choice), each walked under the same rules, so a link
// whose target passes the root and then a link below it is refused. A FIFO
// or a device is refused as QelKeepRegularFile refuses it. Closes on exec.
// Returns -1 with errno set.
int QelOpenRegularForReading(const std::string& linuxPath);

// A stream over `fd` in `mode` (fdopen(3)); `fd` is closed when no stream
// can be made, so it is never left open. -1 passes through. Returns nullptr
// with errno set on failure.
std::FILE* QelFdOpen(int fd, const char* mode);

// Tests: walk the folders component by component even where openat2 is
// available, as on a kernel without it.
void QelPathsForceComponentWalk(bool force);
