// The configuration XML file: the configuration collection's XML text,
// written byte for byte (CR LF line ends) to a path an application or the
// log-file collection gives, and read back whole. A drive-form path is
// mapped to the file system; any other is the caller's own path, a relative
// one taken from the application's working folder.
#pragma once

#include <cstddef>
#include <string>

class QelConfigCollection;

// The text is generated before the file is touched, so a failing generator
// leaves an existing file as it was. A file that cannot be created or fully
// written, that is no regular file (a FIFO, a device), that a symbolic link
// stands in the way of (in any folder of a path below the root, or at the
// name: nothing is written through it), or whose path text names no file
// (a ".." component in the drive form, a control character) fails with
// 0x23200424 after the Error entry "Unable to save config file." with the
// platform's error number (ELOOP for a link, EINVAL for such a text).
void QelSaveConfigFile(const QelConfigCollection& config, const std::string& path);

// The whole content of the file. A file that cannot be opened or read, that
// is no regular file (a FIFO is refused at once, not waited on), that a
// symbolic link below the root stands in the way of (nothing is read
// through it), that is longer than any configuration text
// (QEL_MAX_CONFIG_FILE_BYTES), or whose path text names no file, fails with
// 0x23200424 and no log entry.
std::string QelReadConfigFile(const std::string& path);

// A configuration text of the largest array is a few hundred kB; the bound
// keeps a device file or a wrong file from being read without end.
inline constexpr size_t QEL_MAX_CONFIG_FILE_BYTES = 16u << 20;
