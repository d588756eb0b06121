// Files of the service manager below $QEL_ROOT/scm: the registry folder of
// each service and the run files of a running one. Internal to the manager.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/scm/scm.h"

using ScmKeyValues = std::vector<std::pair<std::string, std::string>>;

// A service name that can name a folder and nothing else: 1 to 256
// characters, no '/', '\' or control character, not "." or "..".
bool ScmValidName(const char* name);
// A text that fits on one line of a registry file (null counts as empty).
bool ScmValidText(const char* text);

std::string ScmServicesDir();
std::string ScmServiceDir(const std::string& name);
std::string ScmRunDir();
// run/<name><suffix>, suffix ".sock", ".lock" or ".status".
std::string ScmRunFile(const std::string& name, const char* suffix);

// Makes one of the manager's folders ($QEL_ROOT/scm/run or .../services)
// ready for use: the root is created when missing (with `mode`), then
// $QEL_ROOT/scm (at most 0755) and the folder itself (at most `mode`) must be
// folders of ours or root's; ours with wider rights are narrowed, others'
// refused (QelMakeOwnFolder). Whoever may write to them could replace a
// service's socket, lock or status. 0 or errno.
int ScmMakeFolder(const std::string& folder, unsigned mode);

// Replaces a file as a whole (temporary file, then rename), so readers see
// the old or the new content and never a part. 0 or errno.
int ScmWriteFileAtomic(const std::string& path, const std::string& content);

// "key=value" lines. Reading a missing file gives an empty list.
std::string ScmFormatKeyValues(const ScmKeyValues& values);
ScmKeyValues ScmReadKeyValues(const std::string& path);
void ScmSetKeyValue(ScmKeyValues& values, const std::string& key, const std::string& value);

// 0 when the service's registry folder exists, else 1060 or errno.
DWORD ScmCheckRegistered(const std::string& name);

// The status file: the seven status words and the dispatcher's process id.
int ScmWriteStatusFile(const std::string& name, const SERVICE_STATUS& status);
bool ScmReadStatusFile(const std::string& name, SERVICE_STATUS& status);

// Takes the run lock on the open lock file: 0, 1056 when a dispatcher
// holds it, or errno. Held until the descriptor is closed.
DWORD ScmTakeRunLock(int fd);
// True while a dispatcher holds the service's run lock (tested, not taken).
bool ScmDispatcherAlive(const std::string& name);
