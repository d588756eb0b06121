// Status, identity and configuration files end to end: QelService on the
// simulated device in its own process, the client library in this one; a
// register value that would break the next open is refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "api/include/QelApi.h"
#include "common/config/register_map.h"
#include "tests/e2e/simulated_service.h"

namespace {

std::string Text(uint32_t (*query)(char*, uint32_t)) {
  char buffer[128] = {};
  EXPECT_EQ(query(buffer, sizeof buffer), 0u);
  return buffer;
}

std::string ConfigText() {
  uint32_t size = 0;
  EXPECT_EQ(Qel00000030(&size), 0u);
  std::vector<char> buffer(size);
  EXPECT_EQ(Qel00000032(buffer.data(), size), 0u);
  return std::string(buffer.data());
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(StatusQueries, IdentityVersionsAndConfigurationFileOnTheSimulatedDevice) {
  SimulatedService service;
  service.Start();
  ASSERT_FALSE(HasFatalFailure());
  const InstalledRoot& root = service.Root();
  ASSERT_TRUE(service.WaitLoaded()) << root.Log();
  ASSERT_EQ(QelOpen(), 0u) << root.Log();

  uint32_t major = 0, minor = 0, build = 0;
  ASSERT_EQ(QelGetServiceVersion(&major, &minor, &build), 0u);
  EXPECT_EQ(major * 1000000 + minor * 1000 + build, 3002005u);
  // The simulated device's program version 0x00020314.
  ASSERT_EQ(QelGetFirmwareVersion(&major, &minor, &build), 0u);
  EXPECT_EQ(major, 2u);
  EXPECT_EQ(minor, 3u);
  EXPECT_EQ(build, 0x14u);

  // The identity of the simulated device's flash, every text its own.
  struct Row {
    const char* name;
    uint32_t (*query)(char*, uint32_t);
    const char* text;
  };
  const Row rows[] = {
      {"array model", QelGetArrayModel, "SIM40"},
      {"array serial", QelGetArraySerialNumber, "SIM0001"},
      {"array description", QelGetArrayDescription, "Simulated 40-microphone array"},
      {"array variant", Qel00000104, "A"},
      {"controller model", QelGetModel, "QEL-SIM-S02"},
      {"controller description", QelGetDescription, "Simulated controller"},
      {"bridge serial", Qel00000204, "QS000001"},
  };
  for (const Row& row : rows) EXPECT_EQ(Text(row.query), row.text) << row.name;

  // A file's settings reach the device.
  uint32_t blockSize = 0, valid = 0;
  ASSERT_EQ(Qel00000002(QEL_REG_BLOCKSIZE, &blockSize, &valid), 0u);
  const uint32_t wanted = blockSize == 256 ? 512 : 256;
  const std::string text = ConfigText();
  const std::string file = root.Root().Path() + "/settings.xml";
  {
    std::ofstream out(file, std::ios::binary);
    out << Replace(text, "<BlockSize>" + std::to_string(blockSize) + "</BlockSize>",
                   "<BlockSize>" + std::to_string(wanted) + "</BlockSize>");
  }
  ASSERT_EQ(QelLoadConfiguration(file.c_str()), 0u) << root.Log();
  ASSERT_EQ(Qel00000002(QEL_REG_BLOCKSIZE, &blockSize, &valid), 0u);
  EXPECT_EQ(valid, 1u);
  EXPECT_EQ(blockSize, wanted);

  // A channel count that the configuration text could not carry is refused
  // at the write; the open after it reads the configuration as before.
  for (const uint32_t count : {0xFFFFFFFFu, 100000u}) {
    SCOPED_TRACE(count);
    EXPECT_EQ(Qel00000003(QEL_REG_NUM_MICS, count), 0x23200207u);
    EXPECT_EQ(QelClose(), 0u);
    ASSERT_EQ(QelOpen(), 0u) << root.Log();
    uint32_t microphones = 0;
    EXPECT_EQ(QelGetMicrophoneCount(&microphones), 0u);
    EXPECT_EQ(microphones, 40u);
  }

  EXPECT_EQ(QelClose(), 0u);
  EXPECT_EQ(service.Stop(), 0);
}

}  // namespace
