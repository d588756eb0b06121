/*
 * Checks how simulator configuration text becomes a QelSimBusConfig, and how a backend picks that
 * text up. The first two tests hand strings straight to QelSimParseConfig and compare the filled
 * config or the exact error message. The last writes a file under a temporary root, names it in
 * QEL_SIM_CONFIG, creates a backend and reads its list through ListDevices. That variable belongs
 * to the whole process, so it is set before the backend is created and cleared at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/ftdi/d2xx.h"
#include "sim/sim_config_file.h"
#include "sim/sim_ft_backend.h"
#include "tests/support/temp_root.h"

namespace {

// A refused text marks the test as failed and prints the parser's message, but the helper still
// returns, so callers must check the number of devices before they index into the result.
QelSimBusConfig Parse(const std::string& text) {
  QelSimBusConfig config;
  std::string error;
  EXPECT_TRUE(QelSimParseConfig(text, &config, &error)) << error;
  return config;
}

TEST(SimConfigFile, KeysSetTheDevicesInNumberOrder) {
  const QelSimBusConfig config = Parse(R"(
# two devices and a plain bridge
[device.2]
series = 1
hw_type = 6
microphones = 24
vhdl_rev = 0x177
base2 = 0x000
usb_bytes_per_s = 20e6
fifo_bytes = 1048576
pattern = sine
stop_on_overflow = yes
boot_check = off
flash_main = builtin:fresh
flash_ref = /tmp/ref.bin@0xFF0000
camera = on
camera_width = 1024
camera_height = 768
camera_fps = 0

[device.1]
  description = ORV DRAV S02 LAB   
serial=LAB1

[ftdi.extra]
USB Serial Converter:FT12AB
)");
  // Device 2 stands first in the text, yet index 0 must hold device 1. The assertion ends the test
  // on a wrong count, since devices[1] could otherwise read past the end.
  ASSERT_EQ(config.devices.size(), 2u);
  const QelSimDeviceConfig& first = config.devices[0];
  EXPECT_EQ(first.serial, "LAB1");
  // Blanks around the value are dropped, those inside it stay.
  EXPECT_EQ(first.Description(), "ORV DRAV S02 LAB");
  EXPECT_EQ(first.series, 2);
  EXPECT_EQ(first.flashMain, "builtin:default");
  EXPECT_FALSE(first.camera);
  EXPECT_TRUE(first.bootCheck);

  const QelSimDeviceConfig& second = config.devices[1];
  // Section 2 names no serial, so the default is built from its number, padded to six digits.
  EXPECT_EQ(second.serial, "QS000002");
  EXPECT_EQ(second.Description(), "ORV QEL SIM");
  EXPECT_EQ(second.hwType, 6u);
  // lastMic is an index counted from 0, so 24 microphones give 23.
  EXPECT_EQ(second.lastMic, 23u);
  EXPECT_EQ(second.vhdlRev, 375u);
  EXPECT_EQ(second.ProgramAreaBytes(), 65536u);
  EXPECT_EQ(second.usbBytesPerS, 20000000u);
  EXPECT_EQ(second.fifoBytes, 1048576u);
  EXPECT_EQ(second.pattern, QelSimPatternKind::Sine);
  EXPECT_TRUE(second.stopOnOverflow);
  EXPECT_FALSE(second.bootCheck);
  EXPECT_EQ(second.flashMain, "builtin:fresh");
  EXPECT_EQ(second.flashRef, "/tmp/ref.bin@0xFF0000");
  EXPECT_TRUE(second.camera);
  EXPECT_EQ(second.cameraWidth, 1024u);
  EXPECT_EQ(second.cameraFps, 0u);

  ASSERT_EQ(config.extra.size(), 1u);
  EXPECT_EQ(config.extra[0].description, "USB Serial Converter");
  EXPECT_EQ(config.extra[0].serial, "FT12AB");
}

TEST(SimConfigFile, MistakesAreRefusedWithTheirLine) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"series = 2\n", "line 1: key outside a [device.N] section"},
      {"[device.1]\nseries = 3\n", "line 2: bad value \"3\" for series"},
      {"[device.1]\ncolour = red\n", "line 2: unknown key \"colour\""},
      {"[device.1]\nserial\n", "line 2: expected key = value"},
      {"[device.x]\n", "line 1: unknown section [device.x]"},
      {"[devices]\n", "line 1: unknown section [devices]"},
      {"[device.1\n", "line 1: bad section line"},
      {"[device.1]\n[device.1]\n", "line 2: device 1 given twice"},
      {"[device.1]\nmax_payload_bytes = 4094\n", "line 2: bad value \"4094\" for max_payload_bytes"},
      {"[device.1]\nmax_payload_bytes = 4096\n", "line 2: bad value \"4096\" for max_payload_bytes"},
      {"[device.1]\nusb_bytes_per_s = 1.5\n", "line 2: bad value \"1.5\" for usb_bytes_per_s"},
      {"[device.1]\nusb_bytes_per_s = -4\n", "line 2: bad value \"-4\" for usb_bytes_per_s"},
      {"[device.1]\nboot_check = maybe\n", "line 2: bad value \"maybe\" for boot_check"},
      {"[device.1]\nflash_main = builtin:nothing\n", "line 2: bad value \"builtin:nothing\" for flash_main"},
      {"[device.1]\nserial = QS0000000000000001\n", "line 2: bad value \"QS0000000000000001\" for serial"},
      {"[device.1]\npattern = square\n", "line 2: bad value \"square\" for pattern"},
      {"[device.1]\ncamera = on\ncamera_width = 1000\n", "device 1: camera size not supported"},
      {"[device.1]\n[device.2]\nserial = QS000001\n", "serial QS000001 given twice"},
      {"[ftdi.extra]\nno colon here\n", "line 2: plain bridge needs \"description:serial\""},
  };
  // Messages must match in full. A fault in one line names that line, while checks across keys or
  // devices do not: a 1000 wide camera is refused for device 1 as a whole, and device 2 clashes
  // with the QS000001 that device 1 got by default.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    QelSimBusConfig config;
    std::string error;
    EXPECT_FALSE(QelSimParseConfig(c.text, &config, &error));
    EXPECT_EQ(error, c.error);
  }
}

// The backend of a process reads its configuration from the environment.
TEST(SimConfigFile, TheSimBackendTakesItsDevicesFromTheNamedFile) {
  TempRoot root;
  const std::string path = root.Path() + "/sim.conf";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before a backend opens it.
  std::ofstream(path) << "[device.1]\n[device.2]\nseries = 1\n[device.7]\nserial = LAB7\n"
                         "[ftdi.extra]\nUSB Serial Converter:FT12AB\n";
  const struct {
    const char* config;  // nullptr: unset
    std::vector<std::string> serials;
  } cases[] = {
      {nullptr, {"QS000001"}},
      {"", {"QS000001"}},
      {path.c_str(), {"QS000001", "QS000002", "LAB7", "FT12AB"}},
      {"/no/such/file.conf", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config ? c.config : "(unset)");
    if (c.config)
      setenv("QEL_SIM_CONFIG", c.config, 1);
    else
      unsetenv("QEL_SIM_CONFIG");
    std::unique_ptr<QelFtBackend> backend = QelSimCreateFtBackend();
    // Starts at a value that no case expects, so a count of 0 for the missing file must have been
    // written by the call.
    DWORD count = 99;
    ASSERT_EQ(backend->ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    ASSERT_EQ(count, c.serials.size());
    for (uintptr_t i = 0; i < count; ++i) {
      char serial[FT_SERIAL_NUMBER_BYTES];
      ASSERT_EQ(backend->ListDevices(reinterpret_cast<void*>(i), serial, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER),
                FT_OK);
      EXPECT_EQ(serial, c.serials[i]);
    }
    // A plain bridge is listed but never a device.
    if (count == 4) {
      FT_HANDLE h = nullptr;
      char plain[] = "FT12AB";
      EXPECT_EQ(backend->OpenEx(plain, FT_OPEN_BY_SERIAL_NUMBER, &h), FT_DEVICE_NOT_OPENED);
      EXPECT_EQ(static_cast<QelSimFtBackend&>(*backend).PlainBridgeOpenAttempts(), 1u);
    }
  }
  unsetenv("QEL_SIM_CONFIG");
  // A file that cannot be opened gives no devices at all, not the default one, and the reason goes
  // to the log.
  EXPECT_NE(ReadFileText(root.LogFile()).find("Simulator configuration not used, no devices: cannot open "
                                              "/no/such/file.conf"),
            std::string::npos);
}

}  // namespace
