// The client library in the test process against QelService running as the
// service it is, in its own process, on the simulated device: the whole
// path from the exports through the channels, the worker and the USB layer
// to the simulated hardware. Each case runs in a process of its own, as
// the library's API object lives once per process.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/host/installer_programs.h"
#include "tests/service/scm_fixture.h"

// The simulated device's ramp: sample i of microphone m in frame k.
int32_t RampSample(uint32_t frame, uint32_t mic, uint32_t index);

// Frames as QelReadFrames delivers them, one vector of 32-bit values each.
struct ReadFrames {
  std::vector<std::vector<int32_t>> td;
  std::vector<std::vector<int32_t>> fd;
};

class SimServiceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // QelOpen until it passes (the service may still be finding the device);
  // the last code after 30 s.
  static uint32_t OpenDevice();
  // Sets rate and block size and switches TD (and FD) frames on.
  static void Configure(uint32_t rate, uint32_t block, bool fd);
  // Reads TD and FD frames in `order` for `seconds` after a start (none
  // when the stream is off); then, when given, calls atEnd and reads on
  // until readUntil holds for the frames read so far (a minute at most);
  // then stops and reads what is left. Frames of `frameValues` 32-bit
  // values each.
  static ReadFrames Acquire(double seconds, uint32_t order, uint32_t frameValues,
                            const std::function<void()>& atEnd = {},
                            const std::function<bool(const ReadFrames&)>& readUntil = {});
  // Reads until a call gives no frame (playback sources), frames of
  // `frameValues` values each.
  static ReadFrames Drain(uint32_t frameValues);
  // How often the service has logged `line` so far.
  size_t LogCount(const std::string& line) const;
  // Awaits more than `count` occurrences of `line` in the service's log.
  bool AwaitLogCount(const std::string& line, size_t count) const;
  // The configuration XML the library writes beside its logs: the status
  // log is started and stopped, and its XML file read (the library's copy
  // of the service's configuration as of the last open).
  std::string LibraryXml() const;
  // Rescans: the service drops the device and loads it again from its
  // flash, as at a restart (the simulated flash lives in the service's
  // process and would not outlive a real one). Awaits the service's log
  // line of the outcome.
  void ReloadService(const std::string& outcome = "QEL configuration loaded") const;

  ScopedEnv backend{"QEL_FTDI_BACKEND", "sim"};
  InstalledRoot root;
  std::optional<RunningService> service;
};
