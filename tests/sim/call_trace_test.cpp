#include <gtest/gtest.h>

#include <barrier>
#include <string>
#include <thread>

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

TEST_F(CallTraceTest, LongDumpStopsAtTheFirstEntryThatDoesNotFitItsBuffer) {
  for (uint32_t i = 0; i < 32; ++i) TracePush(0xFFFFFF00u + i);
  const std::string dump = TraceDump();
  // "TRACE: " (7) + 13 entries of 19 + "\n" fill the 256 bytes with the
  // terminator; the 14th entry does not fit.
  EXPECT_EQ(dump.size(), QelCallTrace::kDumpBytes - 1);
  EXPECT_EQ(dump.rfind("TRACE: 0xFFFFFF00 (-256), 0xFFFFFF01 (-255), ", 0), 0u) << dump;
  const std::string last = "0xFFFFFF0C (-244), \n";
  ASSERT_GE(dump.size(), last.size());
  EXPECT_EQ(dump.substr(dump.size() - last.size()), last) << dump;
  EXPECT_EQ(dump.find("0xFFFFFF0D"), std::string::npos) << dump;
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

TEST_F(CallTraceTest, AFailureHandledInsideAScopeLeavesNothingAfterItsNormalEnd) {
  {
    QelTraceScope wait(0x10E);
    {
      QelTraceScope test(0x10D);
      try {
        QelTraceScope create(0x305);
        QelTraceScope list(0x808);
        throw 1;
      } catch (int) {
        // Handled here: the failed operations are still on the trace.
        EXPECT_EQ(TraceDump(), "TRACE: 0x10E (270), 0x10D (269), 0x305 (773), 0x808 (2056), \n");
      }
    }
    EXPECT_EQ(TraceDump(), "TRACE: 0x10E (270), \n");
  }
  EXPECT_EQ(gTrace.Depth(), 0);

  // On a full stack a scope's push overwrote the top: its end takes that
  // entry off, as a pop does.
  for (uint32_t i = 1; i <= 32; ++i) TracePush(i);
  {
    QelTraceScope top(0x999);
    EXPECT_EQ(TracePeek(), 0x999u);
  }
  EXPECT_EQ(gTrace.Depth(), 31);
  EXPECT_EQ(TracePeek(), 31u);
}

// The worker and the status thread both trace their operations: each sees
// only its own entries. Run in lockstep, so that the steps interleave
// exactly: a shared trace would let one thread's pop take the other's entry.
TEST_F(CallTraceTest, EachThreadKeepsItsOwnTrace) {
  std::barrier step(2);
  std::string workerDump, statusDump;
  std::thread worker([&] {
    TracePush(0x109);
    TracePush(0x10E);
    step.arrive_and_wait();  // the status thread pushes
    step.arrive_and_wait();  // the status thread pops
    TracePush(0x108);
    step.arrive_and_wait();
    workerDump = TraceDump();
  });
  std::thread status([&] {
    step.arrive_and_wait();
    TracePush(0x216);
    step.arrive_and_wait();
    TracePop();
    TracePop();  // one pop too many: its own trace is empty
    step.arrive_and_wait();
    statusDump = TraceDump();
  });
  worker.join();
  status.join();
  EXPECT_EQ(workerDump, "TRACE: 0x109 (265), 0x10E (270), 0x108 (264), \n");
  EXPECT_EQ(statusDump, "TRACE: \n");
  EXPECT_EQ(gTrace.Depth(), 0);  // the test's thread pushed nothing
}

TEST_F(CallTraceTest, ThreadsTracingAtOnceSeeOnlyTheirOwnEntries) {
  std::barrier start(2);
  auto work = [&](uint32_t base, int* wrong) {
    start.arrive_and_wait();
    for (int i = 0; i < 20000; ++i) {
      QelTraceScope outer(base);
      TracePush(base + 1);
      if (TracePeek() != base + 1 || gTrace.Depth() != 2) ++*wrong;
      (void)TraceDump();
      TracePop();
    }
    if (gTrace.Depth() != 0) ++*wrong;
  };
  int wrongA = 0, wrongB = 0;
  std::thread a(work, 0x100, &wrongA);
  std::thread b(work, 0x200, &wrongB);
  a.join();
  b.join();
  EXPECT_EQ(wrongA, 0);
  EXPECT_EQ(wrongB, 0);
}

}  // namespace
