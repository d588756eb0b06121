// The service's Temp folder, which holds the flash maintenance files: the
// program image "upgrade.bin", the configuration image "<serial>.cfg", the
// restore's copies "flash.bin" and "flash.cfg", the progress file and the
// failure file beside it. The installation makes the folder; the service
// never does. Paths stay Windows texts until the file call maps them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr std::string_view QEL_FLASH_TEMP_FOLDER = "C:\\Program Files\\Orvane\\QelAccess\\Temp\\";

// The progress file: its length in bytes is the percentage done.
inline constexpr std::string_view QEL_FLASH_PROGRESS_FILE = "progress.tmp";
// The failure file: the reason a maintenance operation failed, one line of
// text ending in '\n', at most QEL_FLASH_FAILURE_MAX_BYTES bytes with it.
inline constexpr std::string_view QEL_FLASH_FAILURE_FILE = "progress.err";
inline constexpr size_t QEL_FLASH_FAILURE_MAX_BYTES = 1024;

inline std::string QelFlashTempFile(std::string_view name) {
  std::string path(QEL_FLASH_TEMP_FOLDER);
  path += name;
  return path;
}
