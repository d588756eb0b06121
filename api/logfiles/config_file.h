// The configuration XML file: the configuration collection's XML text,
// written byte for byte (CR LF line ends) to a path an application or the
// log-file collection gives. A drive-form path is mapped to the file system;
// any other is the caller's own path.
#pragma once

#include <string>

class QelConfigCollection;

// The text is generated before the file is touched, so a failing generator
// leaves an existing file as it was. A file that cannot be created or fully
// written fails with 0x23200424 after the Error entry "Unable to save config
// file." with the platform's error number.
void QelSaveConfigFile(const QelConfigCollection& config, const std::string& path);
