// Cases for the check of the suite's skip report (skip_report_check.sh),
// which picks them with --gtest_filter. No CTest test of the suite runs this
// program by itself.
#include <gtest/gtest.h>

TEST(SkipFixture, Skips) { GTEST_SKIP() << "needs what this machine lacks\n(a reason of two lines)"; }

TEST(SkipFixture, Passes) { EXPECT_EQ(2 + 2, 4); }

TEST(SkipFixture, Fails) { ADD_FAILURE() << "fails as the check asks"; }
