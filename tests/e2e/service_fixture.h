// QelService end to end: the program installed into a private root and run
// as the service it is, in its own process, on the simulated hardware (a
// configuration file per test, faults through the simulator's control
// socket), with the test as its client on real channels of the test's port
// block.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/channel/service_message.h"
#include "common/runtime/qel_error_codes.h"
#include "common/runtime/status_bits.h"
#include "tests/e2e/sim_value.h"
#include "tests/host/installer_programs.h"
#include "tests/host/worker_link.h"
#include "tests/support/fake_client.h"
#include "tests/service/scm_fixture.h"

// Every status bit of a device that is found, powered, tested and loaded.
inline constexpr uint32_t kServiceReady =
    QEL_STATUS_USB | QEL_STATUS_ORV | QEL_STATUS_POWER | QEL_STATUS_QEL | QEL_STATUS_SVC_VALID;

class ServiceE2eTest : public ::testing::Test {
 protected:
  // The simulated bus that the service finds: one series-2 device with a
  // webcam unless a test gives another configuration before StartService.
  void SetUp() override;
  void TearDown() override;

  // Writes the simulator's configuration file.
  void ConfigureSim(const std::string& text);
  // Starts the installed service and awaits its running state.
  void StartService();
  // Connects the test's client (false when the service did not take it).
  bool Connect();
  // Starts the service, connects, and awaits the ready device.
  void StartReady();

  // A command of the simulator's control socket; its answer.
  std::string Sim(const std::string& line) const;
  // A counter of device 0's "stats" answer.
  uint64_t SimStat(const std::string& key) const;

  // The status word of a fresh status exchange.
  uint32_t Word() { return mLink.Ping(); }
  // Awaits (word & mask) == value for up to 90 s (a device pass takes
  // seconds of real time, more on a loaded machine).
  bool AwaitWord(uint32_t mask, uint32_t value);
  // A request whose reply must carry `error`; the reply.
  TQelServiceMessage Expect(uint32_t code, uint32_t param1, uint32_t param2, QelErrorCode error,
                            std::span<const uint8_t> payload = {});
  // A register as REG_READ answers it: value, or nullopt when not valid.
  std::optional<uint32_t> ReadRegister(uint32_t reg);

  // Polls with `client` until the device is ready (false after 90 s).
  bool AwaitClientReady(FakeClient& client);

  // Flushes, starts input and reads `frames` TD frames of the current
  // microphone count and block size; checks that they are consecutive
  // frames of the simulator's ramp.
  void ExpectExactFrames(size_t frames);

  std::string Log() const { return mRoot.Log(); }
  size_t LogCount(const std::string& text) const;

  ScopedEnv mBackend{"QEL_FTDI_BACKEND", "sim"};
  InstalledRoot mRoot;
  std::string mSimConfig;
  std::string mSimSocket;
  std::optional<ScopedEnv> mSimConfigEnv;
  std::optional<ScopedEnv> mSimSocketEnv;
  std::optional<RunningService> mService;
  WorkerLink mLink;
};

// Whether a listener could take each of the service's ports now (the
// service gave them back).
bool ServicePortsFree();
