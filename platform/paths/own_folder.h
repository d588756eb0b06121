// Folders that hold what only their owner may place there (control sockets,
// run files, lock files). Such a folder must be a real folder owned by this
// process's user (or by root, who can replace anything anyway) that grants no
// one else more than it should: whoever may write into it may replace what
// we put there.
#pragma once

#include <string>

// Makes `path` such a folder, with at most the rights in `mode`:
// - missing: created with `mode` (less the umask); its parent must exist;
// - a symbolic link or not a folder: refused with ENOTDIR;
// - ours with more rights than `mode`: the extra rights are taken away;
// - another owner's: refused with EPERM, unless that owner is root and the
//   folder grants no more than `mode`.
// Returns 0 or an errno value.
int QelMakeOwnFolder(const std::string& path, unsigned mode);
