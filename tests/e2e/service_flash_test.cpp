// QelService's command line against the running service on the simulated
// hardware: power off and on, and the flash maintenance that the service
// runs on the control codes it sends, ending in a re-detected, loaded
// device. The chips are read back through the simulator's control socket.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "common/runtime/status_bits.h"
#include "sim/sim_device_config.h"
#include "tests/e2e/service_fixture.h"
#include "tests/support/child_process.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The program area of a device whose BASE2 is 0: one 64 KB block, so that a
// copy takes 16 subsectors of 200 ms each.
constexpr uint32_t kProgramBytes = 64 * 1024;
// The V2 configuration area: the chip's top 64 KB.
constexpr uint32_t kConfigStart = 0xFF0000;
constexpr uint32_t kConfigBytes = 64 * 1024;
constexpr const char* kTemp = "C:\\Program Files\\Orvane\\QelAccess\\Temp\\";

Bytes BytesOfHex(const std::string& hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

class ServiceFlashTest : public ServiceE2eTest {
 protected:
  void SetUp() override {
    ServiceE2eTest::SetUp();
    ConfigureSim("[device.1]\ncamera = on\nbase2 = 0\n");
  }

  // A chip's bytes as the simulator holds them.
  Bytes Chip(const char* chip, uint32_t address, uint32_t size) {
    const std::string answer = Sim("flash-read 0 " + std::string(chip) + " " + std::to_string(address) + " " +
                                   std::to_string(size));
    EXPECT_EQ(answer.rfind("ok ", 0), 0u) << answer.substr(0, 80);
    return answer.size() > 3 ? BytesOfHex(answer.substr(3)) : Bytes{};
  }
  void WriteTempFile(const std::string& name, const Bytes& bytes) {
    std::ofstream(mRoot.Root().Map(kTemp + name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Runs QelService with the arguments; its exit status (-1 when it did
  // not end within `limitMs`), output in `out`.
  int RunCommand(std::vector<std::string> args, std::string* out, int limitMs = 150000) {
    ChildProcess program(QEL_SERVICE_PROGRAM, std::move(args));
    const int status = program.Wait(limitMs);
    *out = program.Output();
    return status;
  }
  // One maintenance operation from the command line, shown to 100 %, and
  // the device loaded again after it.
  void Maintain(const char* operation) {
    SCOPED_TRACE(operation);
    const size_t loaded = LogCount("QEL configuration loaded");
    std::string out;
    ASSERT_EQ(RunCommand({"-flash", operation}, &out), 0) << out << "\n" << Log();
    EXPECT_NE(out.find("progress: 100% complete"), std::string::npos) << out;
    EXPECT_EQ(out.find("Operation still active"), std::string::npos) << out;
    ASSERT_TRUE(WaitUntil([&] { return LogCount("QEL configuration loaded") > loaded; })) << Log();
    ASSERT_TRUE(AwaitWord(kServiceReady, kServiceReady)) << Log();
  }
  // One maintenance operation whose file in the Temp folder is missing: the
  // command ends at once (far within its 90 s display) with exit status 1
  // and the reason naming the file, and the operation never says it is
  // complete. An upgrade re-detects the device whatever its end.
  void FailForMissingFile(const char* operation, const std::string& failed, const std::string& file,
                          bool redetects) {
    SCOPED_TRACE(operation);
    const size_t loaded = LogCount("QEL configuration loaded");
    const std::string line =
        failed + ": Cannot open file: errno = 2 (No such file or directory): " + std::string(kTemp) + file;
    std::string out;
    EXPECT_EQ(RunCommand({"-flash", operation}, &out, 30000), 1) << out << "\n" << Log();
    EXPECT_TRUE(out.ends_with("% complete\n" + line + "\n")) << out;
    EXPECT_EQ(LogCount(line), 1u) << Log();
    if (redetects) {
      ASSERT_TRUE(WaitUntil([&] { return LogCount("QEL configuration loaded") > loaded; })) << Log();
    }
    ASSERT_TRUE(AwaitWord(kServiceReady, kServiceReady)) << Log();
  }
};

TEST_F(ServiceFlashTest, PowerOffAndOnFromTheCommandLine) {
  ASSERT_NO_FATAL_FAILURE(StartReady());
  struct Row {
    const char* value;
    uint32_t power;
    uint64_t powered;
  };
  for (const Row& row : {Row{"off", 0, 0}, Row{"on", QEL_STATUS_POWER, 1}}) {
    SCOPED_TRACE(row.value);
    std::string out;
    EXPECT_EQ(RunCommand({"-power", row.value}, &out), 0) << out;
    EXPECT_EQ(out, "Sent to QelService: power the devices " + std::string(row.value) + ".\n");
    EXPECT_TRUE(AwaitWord(QEL_STATUS_POWER, row.power)) << Log();
    EXPECT_TRUE(WaitUntil([&] { return SimValue(Sim("stats 0"), "powered") == row.powered; })) << Sim("stats 0");
  }
  EXPECT_EQ(Word() & QEL_STATUS_SVC_ERROR, 0u);
}

TEST_F(ServiceFlashTest, StartingFromTheReferenceFlashRedetectsTheDevice) {
  ASSERT_NO_FATAL_FAILURE(StartReady());
  const size_t loaded = LogCount("QEL configuration loaded");
  std::string out;
  EXPECT_EQ(RunCommand({"-flash", "reference"}, &out), 0) << out;
  EXPECT_EQ(out, "Sent to QelService: start the device from the reference flash (the device is found and loaded "
                 "again).\n");
  ASSERT_TRUE(WaitUntil([&] { return LogCount("QEL configuration loaded") > loaded; })) << Log();
  EXPECT_TRUE(AwaitWord(kServiceReady, kServiceReady)) << Log();
  EXPECT_EQ(Word() & QEL_STATUS_SVC_ERROR, 0u);
}

// Upgrade, configuration update and restore, one after the other on one
// device: each leaves the main chip as its source says, and the device
// loads again after each. Upgrade and update are first tried without their
// files: they fail at once, and the failure each leaves does not end the
// display of the next operation.
TEST_F(ServiceFlashTest, UpgradeUpdateAndRestoreRewriteTheMainFlash) {
  ASSERT_NO_FATAL_FAILURE(StartReady());
  const Bytes referenceProgram = Chip("ref", 0, kProgramBytes);
  const Bytes referenceConfig = Chip("ref", kConfigStart, kConfigBytes);
  ASSERT_EQ(referenceProgram.size(), kProgramBytes);

  // A program that still boots (it begins with the bootable mark) and
  // differs from the reference everywhere else.
  Bytes program(kProgramBytes);
  for (size_t i = 0; i < program.size(); ++i) program[i] = static_cast<uint8_t>(i * 7 + 3);
  std::copy(std::begin(QEL_SIM_PROGRAM_MAGIC), std::end(QEL_SIM_PROGRAM_MAGIC), program.begin());
  ASSERT_NE(program, referenceProgram);
  ASSERT_NO_FATAL_FAILURE(FailForMissingFile("upgrade", "Upgrade failed", "upgrade.bin", true));
  EXPECT_EQ(LogCount("Upgrade complete."), 0u);
  WriteTempFile("upgrade.bin", program);
  ASSERT_NO_FATAL_FAILURE(Maintain("upgrade"));
  EXPECT_EQ(Chip("main", 0, kProgramBytes), program);
  EXPECT_EQ(LogCount("Upgrade complete."), 1u);

  // The device's own configuration with a marked subsector that no block
  // uses (the blocks lie in the area's top subsectors).
  Bytes config = Chip("main", kConfigStart, kConfigBytes);
  ASSERT_EQ(config.size(), kConfigBytes);
  for (size_t i = 0; i < 4096; ++i) config[i] = static_cast<uint8_t>(i * 13 + 1);
  ASSERT_NE(config, referenceConfig);
  ASSERT_NO_FATAL_FAILURE(FailForMissingFile("config", "Update failed", "QS000001.cfg", false));
  WriteTempFile("QS000001.cfg", config);
  ASSERT_NO_FATAL_FAILURE(Maintain("config"));
  EXPECT_EQ(Chip("main", kConfigStart, kConfigBytes), config);

  ASSERT_NO_FATAL_FAILURE(Maintain("restore"));
  EXPECT_EQ(Chip("main", 0, kProgramBytes), referenceProgram);
  EXPECT_EQ(Chip("main", kConfigStart, kConfigBytes), referenceConfig);
  for (const char* name : {"flash.bin", "flash.cfg"}) {
    EXPECT_NE(::access(mRoot.Root().Map(kTemp + std::string(name)).c_str(), F_OK), 0) << name << " stays";
  }
  EXPECT_EQ(Word() & QEL_STATUS_SVC_ERROR, 0u);
}

}  // namespace
