// The folders that the service expects to find and never creates itself:
// its log folder, its Temp folder (maintenance files and the progress file)
// and the folder of the raw-input dump. The install step makes them.
#pragma once

#include <string>
#include <vector>

// Windows texts of the folders, in the order they are made.
std::vector<std::string> QelInstallFolders();

// Makes the folder of a Windows path and every folder between the root and
// it, each a folder of ours (or root's) that no one else may write to (at
// most mode 0755; wider rights of ours are narrowed): whoever could write
// there could plant a flash image or a link where the service writes. The
// root itself is created when missing, and may be a link of the
// administrator's to its folder. 0 or an errno value.
int QelMakeInstallFolder(const std::string& windowsPath);
