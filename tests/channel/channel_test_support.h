// Helpers shared by the channel tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/channel/channel_ids.h"
#include "common/runtime/log.h"
#include "common/channel/socket_channel.h"
#include "tests/channel/test_channels.h"
#include "tests/support/port_block.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_until.h"

namespace channel_test {

using ::WaitUntil;

inline int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// The code a call throws (0 when it returns).
inline QelErrorCode CodeOf(const std::function<void()>& call) {
  // Only a QelErrorCode is turned into a return value; an exception of another type passes through
  // to the test.
  try {
    call();
  } catch (QelErrorCode code) {
    return code;
  }
  return 0;
}

// Counts overlapping matches too, since the search resumes one character after the last hit: "aa"
// occurs twice in "aaa".
inline size_t CountOf(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// Private root for the log, the process's port block, log level restored.
class ChannelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TestPortBase(); }
  void SetUp() override { LogResetForTest(); }
  // Runs while mRoot still exists, and undoes EnableTraces so that its log level does not carry
  // over into the next test.
  void TearDown() override { LogResetForTest(); }
  static void EnableTraces() { ErrorSetLogProperties(QEL_LOG_PROPERTY_LEVEL, QEL_LOG_COMM); }
  std::string LogText() const { return ReadFileText(mRoot.LogFile()); }

  // As a member it is constructed before SetUp and destroyed after TearDown, so both log resets
  // happen inside its lifetime.
  TempRoot mRoot;
};

}  // namespace channel_test
