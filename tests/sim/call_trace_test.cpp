#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "service/host/call_trace.h"

namespace {

class CallTraceTest : public ::testing::Test {
 protected:
  CallTraceTest() { TraceClear(); }
  ~CallTraceTest() override { TraceClear(); }
};

TEST_F(CallTraceTest, StackKeepsThirtyTwoEntriesAndOverwritesTheTopWhenFull) {
  EXPECT_EQ(TracePeek(), 0u);
  TracePop();  // on an empty stack: nothing happens
  EXPECT_EQ(gTrace.Depth(), 0);
  for (uint32_t i = 1; i <= 33; ++i) TracePush(0x100 + i);
  EXPECT_EQ(gTrace.Depth(), 32);
  EXPECT_EQ(TracePeek(), 0x100u + 33);
  TracePop();
  EXPECT_EQ(TracePeek(), 0x100u + 31);  // the 32nd push was overwritten
  TraceClear();
  EXPECT_EQ(gTrace.Depth(), 0);
  EXPECT_EQ(TracePeek(), 0u);
}

TEST_F(CallTraceTest, DumpListsEntriesFromBottomToTop) {
  EXPECT_EQ(TraceDump(), "TRACE: \n");
  TracePush(0x109);
  TracePush(0x80A);
  TracePush(0x800);
  EXPECT_EQ(TraceDump(), "TRACE: 0x109 (265), 0x80A (2058), 0x800 (2048), \n");
}

TEST_F(CallTraceTest, LongDumpKeepsTheNewestEntriesWithinItsBuffer) {
  for (uint32_t i = 0; i < 32; ++i) TracePush(0xFFFFFF00u + i);
  const std::string dump = TraceDump();
  EXPECT_LT(dump.size(), QelCallTrace::kDumpBytes);
  EXPECT_EQ(dump.rfind("TRACE: ..., ", 0), 0u) << dump;
  const std::string newest = "0xFFFFFF1F (-225), \n";
  ASSERT_GE(dump.size(), newest.size());
  EXPECT_EQ(dump.substr(dump.size() - newest.size()), newest);
  // Entries are left out whole, and the kept ones are consecutive.
  EXPECT_NE(dump.find("0xFFFFFF1E (-226), 0xFFFFFF1F"), std::string::npos);
}

TEST_F(CallTraceTest, ScopePopsOnNormalReturnOnlyAndNestedScopesWork) {
  {
    QelTraceScope outer(0x407);
    {
      QelTraceScope inner(0x80E);
      EXPECT_EQ(TracePeek(), 0x80Eu);
    }
    EXPECT_EQ(TracePeek(), 0x407u);
  }
  EXPECT_EQ(gTrace.Depth(), 0);

  try {
    QelTraceScope outer(0x407);
    QelTraceScope inner(0x80E);
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(TraceDump(), "TRACE: 0x407 (1031), 0x80E (2062), \n");

  // A scope that runs while another exception unwinds still pops normally.
  TraceClear();
  struct Cleanup {
    ~Cleanup() { QelTraceScope during(0x801); }
  };
  try {
    Cleanup c;
    throw 2;
  } catch (int) {
  }
  EXPECT_EQ(gTrace.Depth(), 0);
}

TEST_F(CallTraceTest, TwoThreadsPushingAndPoppingKeepTheStackWithinBounds) {
  auto work = [](uint32_t base) {
    for (int i = 0; i < 20000; ++i) {
      TracePush(base);
      TracePush(base + 1);
      (void)TraceDump();
      TracePop();
      TracePop();
    }
  };
  std::thread a(work, 0x100);
  std::thread b(work, 0x200);
  for (int i = 0; i < 2000; ++i) {
    const int depth = gTrace.Depth();
    EXPECT_GE(depth, 0);
    EXPECT_LE(depth, 4);
  }
  a.join();
  b.join();
  EXPECT_EQ(gTrace.Depth(), 0);
}

}  // namespace
