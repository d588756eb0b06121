// Refusal lines: at most one per user per minute whatever the refusals say,
// then one with the count of those not logged.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/platform_log.h"
#include "platform/sockets/refusal_log.h"

namespace {

std::vector<std::string> gLines;

void Record(QelPlatformLogLevel level, std::string_view text) {
  if (level == QelPlatformLogLevel::Error) gLines.emplace_back(text);
}

std::function<std::string()> Text(const char* text) {
  return [text] { return std::string(text); };
}

class RefusalLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gLines.clear();
    QelPlatformSetLogSink(Record);
  }
  void TearDown() override { QelPlatformSetLogSink(nullptr); }

  using Clock = QelRefusalLog::Clock;
  const Clock::time_point t0 = Clock::time_point{} + std::chrono::hours(1);
  static Clock::duration Ms(int ms) { return std::chrono::milliseconds(ms); }
};

TEST_F(RefusalLogTest, AFloodOfMixedRefusalsGivesOneLinePerUserPerMinute) {
  QelRefusalLog log;
  // Two kinds of refusal alternating, as fast as connections come, for two
  // minutes and a half: another user's and peers already gone.
  const char* texts[] = {"Connection on port 1 refused: user 64000 may not use the service",
                         "Connection on port 2 refused: the user of the process at the other end cannot be found"};
  for (int i = 0; i < 150000; ++i) {
    const bool gone = i % 2 == 1;
    log.Refused(gone ? QelRefusalLog::kUnknownUser : 64000, [&] { return std::string(texts[i % 2]); }, t0 + Ms(i));
  }
  // Each user: a line at 0 s, at 60 s and at 120 s; the later ones with the
  // count of refusals not logged in between.
  ASSERT_EQ(gLines.size(), 6u);
  EXPECT_EQ(gLines[0], texts[0]);
  EXPECT_EQ(gLines[1], texts[1]);
  EXPECT_EQ(gLines[2], std::string(texts[0]) + " (29999 more refusals of this user in the last 60 s not logged)");
  EXPECT_EQ(gLines[3], std::string(texts[1]) + " (29999 more refusals of this user in the last 60 s not logged)");
}

TEST_F(RefusalLogTest, EachUserHasItsOwnMinuteAndAQuietUserIsLoggedAtOnce) {
  QelRefusalLog log;
  EXPECT_TRUE(log.Refused(1000, Text("a"), t0));
  EXPECT_TRUE(log.Refused(1001, Text("b"), t0 + Ms(10)));
  EXPECT_FALSE(log.Refused(1000, Text("c"), t0 + Ms(59999)));
  EXPECT_TRUE(log.Refused(1000, Text("d"), t0 + Ms(60000)));
  // A user refused once a minute or less often has every refusal logged,
  // without a count.
  EXPECT_TRUE(log.Refused(1001, Text("e"), t0 + Ms(200000)));
  ASSERT_EQ(gLines.size(), 4u);
  EXPECT_EQ(gLines[2], "d (1 more refusals of this user in the last 60 s not logged)");
  EXPECT_EQ(gLines[3], "e");
}

}  // namespace
