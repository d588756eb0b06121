/*
 * Runs the service program against a simulated device and exercises it over one shared link. SetUp
 * writes the simulator configuration and completes an install run before any test starts the
 * service. StartReady then launches it, connects the link and polls the status word until the
 * device is ready. Register reads and frame checks go through Expect, which pairs each request
 * with its reply, and then collect their data from a channel. The simulator itself is queried
 * separately, over its control socket.
 */
#include "tests/e2e/service_fixture.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "common/channel/channel_ids.h"
#include "common/config/register_map.h"
#include "tests/sim/sim_host.h"
#include "tests/support/child_process.h"
#include "tests/support/port_block.h"
#include "tests/support/temp_root.h"

namespace {

// One series-2 device with a webcam: the service's cameras then use the
// simulated one rather than the machine's video devices.
constexpr const char* kDefaultSim =
    "[device.1]\n"
    "camera = on\n";

}  // namespace

// Stops at the first taken port. The answer is only a snapshot, since nothing is reserved.
bool ServicePortsFree() {
  // The service's eight ports: offsets 0, 1, 2, 9, 10, 11, 18 and 19.
  for (const int32_t offset : {0, 1, 2, 9, 10, 11, 18, 19}) {
    if (!PortFree(TestPortBase() + offset)) return false;
  }
  return true;
}

void ServiceE2eTest::SetUp() {
  mSimConfig = mRoot.Root().Path() + "/sim.conf";
  mSimSocket = mRoot.Root().Path() + "/sim.sock";
  mSimConfigEnv.emplace("QEL_SIM_CONFIG", mSimConfig);
  mSimSocketEnv.emplace("QEL_SIM_CONTROL", mSimSocket);
  ConfigureSim(kDefaultSim);
  ChildProcess install(QEL_SERVICE_PROGRAM, {"-install"});
  ASSERT_EQ(install.Wait(), 0) << install.Output();
}

void ServiceE2eTest::TearDown() {
  // TearDown also runs when SetUp fails or a test never starts the service, so there may be
  // nothing to stop.
  if (mService) {
    const int status = mService->Stop();
    EXPECT_EQ(status, 0) << Log();
    mService.reset();
  }
}

void ServiceE2eTest::ConfigureSim(const std::string& text) {
  // The temporary stream closes at the end of this statement, so the text is written out before a
  // later step launches a process.
  std::ofstream(mSimConfig, std::ios::trunc) << text;
}

void ServiceE2eTest::StartService() {
  mService.emplace(mRoot);
  ASSERT_TRUE(mService->WaitRunning()) << Log();
}

bool ServiceE2eTest::Connect() { return mLink.Connect(); }

void ServiceE2eTest::StartReady() {
  // A fatal assertion returns only from the function it is in, so StartService's failure has to be
  // checked here to stop the sequence.
  ASSERT_NO_FATAL_FAILURE(StartService());
  ASSERT_TRUE(Connect()) << Log();
  ASSERT_TRUE(AwaitWord(kServiceReady, kServiceReady)) << Log();
}

std::string ServiceE2eTest::Sim(const std::string& line) const {
  SimControlClient control(mSimSocket);
  if (!control.connected) return "(no control socket)";
  return control.Ask(line);
}

uint64_t ServiceE2eTest::SimStat(const std::string& key) const {
  const std::string answer = Sim("stats 0");
  const std::optional<uint64_t> value = SimValue(answer, key);
  // A missing key fails the test without ending it, and the caller continues with 0.
  EXPECT_TRUE(value.has_value()) << key << " in " << answer;
  return value.value_or(0);
}

bool ServiceE2eTest::AwaitWord(uint32_t mask, uint32_t value) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (std::chrono::steady_clock::now() < end) {
    // Bits of value outside mask can never match and would use up the full 90 seconds. A value of
    // 0 waits for the masked bits to clear.
    if ((Word() & mask) == value) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool ServiceE2eTest::AwaitClientReady(FakeClient& client) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while ((client.SystemStatus() & kServiceReady) != kServiceReady) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    client.Ping();
  }
  return true;
}

// Takes the next reply on the link, so an unread earlier reply would show up as a sequence
// mismatch. Failures are non-fatal, and a missing reply yields a value-initialized message.
TQelServiceMessage ServiceE2eTest::Expect(uint32_t code, uint32_t param1, uint32_t param2, QelErrorCode error,
                                          std::span<const uint8_t> payload) {
  const uint32_t seq = mLink.Send(code, param1, param2, payload);
  const std::optional<TQelServiceMessage> reply = mLink.Reply();
  EXPECT_TRUE(reply.has_value()) << "no reply to " << code;
  if (!reply) return {};
  EXPECT_EQ(reply->seq, seq) << code;
  EXPECT_EQ(reply->errorCode, error) << "code " << code << " param1 " << param1;
  return *reply;
}

std::optional<uint32_t> ServiceE2eTest::ReadRegister(uint32_t reg) {
  Expect(QelMsg::REG_READ, reg, 0, 0);
  const std::vector<uint8_t> bytes = mLink.ReadChannel(QEL_CHANNEL_REG, QEL_REG_READ_REPLY_BYTES);
  if (bytes.size() != QEL_REG_READ_REPLY_BYTES) return std::nullopt;
  uint32_t value = 0;
  uint32_t valid = 0;
  // The reply holds the value in its first four bytes and a validity word in the next four; zero
  // there means no value.
  std::memcpy(&value, bytes.data(), 4);
  std::memcpy(&valid, bytes.data() + 4, 4);
  if (valid == 0) return std::nullopt;
  return value;
}

void ServiceE2eTest::ExpectExactFrames(size_t frames) {
  const std::optional<uint32_t> mics = ReadRegister(QEL_REG_NUM_MICS);
  const std::optional<uint32_t> block = ReadRegister(QEL_REG_BLOCKSIZE);
  ASSERT_TRUE(mics && block);
  ASSERT_GT(*mics * *block, 0u);
  // Frames of an earlier acquisition are not part of this one.
  Expect(QelMsg::FLUSH, 0, 0, 0);
  // Flushing comes first, so that data sent before its reply can be dropped here too.
  mLink.Discard(QEL_CHANNEL_TD);
  Expect(QelMsg::CTL_WRITE, QelMsg::CTL_START_INPUT, 0, 0);
  // Samples are four bytes each: 8 mics with a block of 128 give 4096 bytes per frame.
  const uint32_t frameBytes = *mics * *block * 4;
  const std::vector<uint8_t> bytes =
      mLink.ReadChannel(QEL_CHANNEL_TD, static_cast<uint32_t>(frames) * frameBytes, 30000);
  ASSERT_EQ(bytes.size(), frames * frameBytes) << "frames did not come\n" << Log();
  std::vector<int32_t> samples(bytes.size() / 4);
  std::memcpy(samples.data(), bytes.data(), bytes.size());
  const std::vector<uint64_t> indices = SimRampFrames(samples, *mics, *block);
  ASSERT_EQ(indices.size(), frames) << "not ramp frames";
  // The ramp may start at any index, but must then rise by one: 41, 42, 43 passes, while 41, 43 or
  // 41, 41 fails.
  for (size_t i = 1; i < indices.size(); ++i) ASSERT_EQ(indices[i], indices[i - 1] + 1) << "frame " << i;
  Expect(QelMsg::CTL_WRITE, QelMsg::CTL_STOP_INPUT, 0, 0);
  Expect(QelMsg::FLUSH, 0, 0, 0);
}

size_t ServiceE2eTest::LogCount(const std::string& text) const { return CountOccurrences(Log(), text); }
