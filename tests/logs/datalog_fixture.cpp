/*
 * Prepares the device the log tests share: the constructor sets the registers and StartAll names
 * and starts the logs.
 */
#include "tests/logs/datalog_fixture.h"

#include <filesystem>



namespace {
constexpr char kRunFolder[] = "C:\\Data\\Orvane\\run\\";
constexpr uint32_t kStreamPeriod = 251;
}  // namespace

DeviceLogs::DeviceLogs() {
  QelConfigRegisters& r = config.Registers();
  r.RegisterSet(QEL_REG_CONFIG_DEBUG, 1);
  r.RegisterSet(QEL_REG_BLOCKSIZE, 32);
  r.RegisterSet(QEL_REG_NUM_MICS, 1);
  // Starting a log in a missing folder fails, so the folder is made up front.
  std::filesystem::create_directories(root.Map(kRunFolder));
}

std::string DeviceLogs::Name(const std::string& file) { return kRunFolder + file; }

void DeviceLogs::StartAll(uint32_t mask) {
  const struct {
    uint32_t id;
    const char* file;
  } names[] = {{QEL_LOG_ID_TD, "run_TD.log"},
               {QEL_LOG_ID_FD, "run_FD.log"},
               {QEL_LOG_ID_IMAGE, "run_IMAGE.bin"},
               {QEL_LOG_ID_STATUS, "run_STATUS.log"}};
  // All four get names, even those outside the mask, which stay closed.
  for (const auto& n : names) logs.UpdateLogfileName(n.id, Name(n.file));
  logs.StartLogging(mask);
}

std::string StreamBytes(uint64_t offset, size_t n) {
  std::string bytes(n, '\0');
  // Frames 0, 1 and 2 begin with 0, 128 and 256 % 251 = 5.
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((offset + i) % kStreamPeriod);
  return bytes;
}
