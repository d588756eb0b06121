#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/ftdi/d2xx.h"
#include "tests/support/temp_root.h"

namespace {

// The backend is chosen once per process, so each choice runs in a child
// process of its own; the child exits with the number of devices it lists,
// or 100 when the call fails, or 101 when opening the listed first device
// fails.
[[noreturn]] void ListInChild(const char* backend) {
  if (backend == nullptr)
    unsetenv("QEL_FTDI_BACKEND");
  else
    setenv("QEL_FTDI_BACKEND", backend, 1);
  DWORD count = 0;
  if (FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK) std::_Exit(100);
  if (count > 0) {
    char serial[FT_SERIAL_NUMBER_BYTES];
    FT_HANDLE h = nullptr;
    if (FT_ListDevices(nullptr, serial, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER) != FT_OK ||
        FT_OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &h) != FT_OK || FT_Close(h) != FT_OK)
      std::_Exit(101);
  } else {
    FT_HANDLE h = nullptr;
    char serial[] = "QS000001";
    if (FT_OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &h) != FT_DEVICE_NOT_FOUND) std::_Exit(101);
  }
  std::_Exit(static_cast<int>(count));
}

TEST(FtdiBackendSelection, EnvironmentChoosesTheBackendOncePerProcess) {
  TempRoot root;
  const struct {
    const char* name;
    int devices;
  } cases[] = {
      {nullptr, 0},
      {"", 0},
      {"none", 0},
      {"no-such-backend", 0},
      {"sim", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(unset)");
    EXPECT_EXIT(ListInChild(c.name), ::testing::ExitedWithCode(c.devices), "");
  }
  // The unknown name was reported.
  EXPECT_NE(ReadFileText(root.LogFile()).find("Unknown FTDI backend, no devices listed: no-such-backend"),
            std::string::npos);
}

}  // namespace
