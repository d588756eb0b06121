// Service-side naming of data-log files. The client names the logs; when a
// file of that name exists, the service writes to the first free name made
// by a counter: a.log, then a_01.log, a_02.log, ... The counter goes before
// the last "." of the final path component, so neither a "." in a folder
// name nor a "_" in the extension moves it; a final component without "."
// gets the counter at its end. A stored unique name is split the same way
// when the log starts again, so a_01.log becomes a_01_01.log.
//
// Files are created exclusively and never through a symbolic link: an
// existing file, or a link planted at the name, is skipped like any other
// taken name, never overwritten or followed; a link in a folder of the path
// below the root is a place where no log file can be made, and fails the
// start as a missing folder does.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct QelLogfileNameParts {
  std::string stem;       // everything before the last "." of the final component
  std::string extension;  // from that "." on; empty when the component has none
};

QelLogfileNameParts QelSplitLogfileName(const std::string& name);

// stem + "_%02d" of the counter + extension.
std::string QelNumberedLogfileName(const QelLogfileNameParts& parts, uint32_t counter);

struct QelCreatedLogfile {
  std::FILE* file;   // open for binary writing, empty
  std::string name;  // the name's text as created (the client's, or numbered)
};

// True when the text can name a log file: it maps below the root (the
// drive form, also "C:name", or a rooted text; a relative one would be
// made in the service's own working folder), the path module takes it (no
// ".." component, no control character), and it ends in a file name. A
// drive alone ("C:") or a text that ends in a separator or a "." component
// ("C:\", "D:\Data\") names a folder: numbering it would make a file
// called "_01" inside that folder.
bool QelIsLogfileName(const std::string& name);

// Creates a new log file for the client's name text, mapped to the file
// system through the path module: the name itself, else the numbered names
// in turn. Mode 0640 (before the process's umask). Throws 0x23200423 when
// no file can be made for the name: no name, a text QelIsLogfileName
// refuses, a link in a folder below the root, or any failure other than a
// taken name.
QelCreatedLogfile QelCreateLogfile(const std::string& name);
