// Refusal lines: at most one per user per minute whatever the refusals say,
// then one with the count of those not logged; beyond the users remembered,
// one line a minute for all the others.
#include <gtest/gtest.h>

#include <algorithm>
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

// Users beyond those remembered, refused in turn as fast or as slowly as
// a flood of many users may come: the lines stay within one per remembered
// user and one for the others in any minute, whatever the number of users.
// (Taking a remembered user's place at once, the oldest first, logged
// every refusal of 100 users in turn.)
TEST_F(RefusalLogTest, AnyNumberOfUsersGetsABoundedNumberOfLinesAMinute) {
  constexpr size_t kRemembered = QelRefusalLog::kMaxUsers;
  struct Case {
    int64_t users;
    int everyMs;  // one refusal, of the next user in turn, this often
  };
  const Case cases[] = {{1, 10}, {kRemembered, 10}, {kRemembered + 1, 10}, {100, 10}, {100, 1000}, {1000, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.users << " users, a refusal every " << c.everyMs << " ms");
    gLines.clear();
    QelRefusalLog log;
    std::vector<Clock::time_point> lines;
    const int refusals = 5 * 60000 / c.everyMs;  // five minutes
    for (int i = 0; i < refusals; ++i) {
      const Clock::time_point at = t0 + Ms(i * c.everyMs);
      // Users without an account (from 64000 up) and peers already gone.
      const int64_t user = i % c.users == 0 ? QelRefusalLog::kUnknownUser : 64000 + i % c.users;
      if (log.Refused(user, Text("refused"), at)) lines.push_back(at);
    }
    ASSERT_EQ(lines.size(), gLines.size());
    // Every minute has a line for each user up to those remembered, and
    // for the others when there are more; no span of a minute has more.
    const size_t bound = std::min<size_t>(static_cast<size_t>(c.users), kRemembered) +
                         (static_cast<size_t>(c.users) > kRemembered ? 1 : 0);
    size_t most = 0;
    for (auto from = lines.begin(); from != lines.end(); ++from) {
      const auto to = std::lower_bound(from, lines.end(), *from + QelRefusalLog::kSpan);
      most = std::max(most, static_cast<size_t>(to - from));
    }
    const auto refusedPerMinute = static_cast<size_t>(std::min<int64_t>(c.users, 60000 / c.everyMs));
    EXPECT_EQ(most, std::min(bound, refusedPerMinute));
    EXPECT_GE(lines.size(), 5 * std::min(bound, refusedPerMinute) - 1);
  }
}

// What the others' lines say, and that a remembered user's refusals not
// yet logged when its place is taken are counted with the others'.
TEST_F(RefusalLogTest, TheOthersHaveOneLineAMinuteWithTheirCount) {
  QelRefusalLog log;
  const auto remembered = static_cast<int64_t>(QelRefusalLog::kMaxUsers);
  for (int64_t u = 0; u < remembered; ++u) ASSERT_TRUE(log.Refused(1000 + u, Text("user"), t0 + Ms(static_cast<int>(u))));
  // The first user's refusals within its minute: counted.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(log.Refused(1000, Text("first"), t0 + Ms(10000)));
  // Further users while every place had its line within the minute: one
  // line for the first of them, the rest counted.
  EXPECT_TRUE(log.Refused(2000, Text("other"), t0 + Ms(1000)));
  for (int64_t u = 1; u < 10; ++u) EXPECT_FALSE(log.Refused(2000 + u, Text("other"), t0 + Ms(1000)));
  for (int64_t u = 0; u < 5; ++u) EXPECT_FALSE(log.Refused(3000 + u, Text("other"), t0 + Ms(30000)));
  // A minute on, a further user takes the place of the first (its last
  // line is the oldest), whose 3 refusals join the others' count.
  EXPECT_TRUE(log.Refused(4000, Text("fourth"), t0 + Ms(61000)));
  for (int64_t u = 1; u < remembered; ++u) EXPECT_TRUE(log.Refused(1000 + u, Text("user"), t0 + Ms(61000)));
  EXPECT_TRUE(log.Refused(5000, Text("fifth"), t0 + Ms(61000)));
  EXPECT_FALSE(log.Refused(5001, Text("fifth"), t0 + Ms(62000)));

  ASSERT_EQ(gLines.size(), static_cast<size_t>(2 * remembered + 2));
  EXPECT_EQ(gLines[static_cast<size_t>(remembered)],
            "other (more than 64 users refused within a minute: further users' refusals are logged once a minute)");
  EXPECT_EQ(gLines[static_cast<size_t>(remembered) + 1], "fourth");
  EXPECT_EQ(gLines.back(), "fifth (17 more refusals of other users in the last 61 s not logged)");
}

}  // namespace
