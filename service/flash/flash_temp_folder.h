// The service's Temp folder, which holds the flash maintenance files: the
// program image "upgrade.bin", the configuration image "<serial>.cfg", the
// restore's copies "flash.bin" and "flash.cfg" and the progress file. The
// installation makes the folder; the service never does. Paths stay Windows
// texts until the file call maps them.
#pragma once

#include <string>
#include <string_view>

inline constexpr std::string_view QEL_FLASH_TEMP_FOLDER = "C:\\Program Files\\Orvane\\QelAccess\\Temp\\";

inline std::string QelFlashTempFile(std::string_view name) {
  std::string path(QEL_FLASH_TEMP_FOLDER);
  path += name;
  return path;
}
