// Runs in a process of its own: the record's initial values can only be seen
// before anything else has touched them.
#include <gtest/gtest.h>

#include "common/runtime/last_error.h"

TEST(LastCallInitial, FreshProcessValues) {
  EXPECT_EQ(ErrorGetCaller(), "ABCDEFG");
  EXPECT_EQ(LastErrorComplete(), 0u);
  EXPECT_EQ(ErrorGetTest(), 0u);
}
