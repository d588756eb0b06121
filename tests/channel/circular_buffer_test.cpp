/*
 * Exercises a fixed-capacity byte ring whose writes push out the oldest bytes when room runs out.
 * Small rings with hand-worked contents pin down the index arithmetic, granule rounding,
 * positional reads and error codes; larger ones are measured through the process's resident
 * memory. A long random run then compares the ring with a deque, and a two-thread run checks that
 * a writer which stays within the free space loses nothing. Tests that read the log or a dump file
 * create a temporary root first and look the files up through it.
 */
#include "common/channel/circular_buffer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "tests/support/temp_root.h"

namespace {

// The values wrap after 255, so Iota(4096) is the same 256-byte cycle sixteen times over.
std::vector<uint8_t> Iota(size_t n, uint8_t first = 1) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

// Consumes up to n bytes and shrinks the result to what Read delivered, so a short read shows up
// as a shorter vector in the comparison. n must not be negative, because it sizes the vector.
std::vector<uint8_t> Take(QelCircular& ring, int64_t n) {
  std::vector<uint8_t> out(static_cast<size_t>(n));
  out.resize(static_cast<size_t>(ring.Read(out.data(), n)));
  return out;
}

TEST(CircularBuffer, OverwritingWriteKeepsTheNewestBytes) {
  QelCircular ring(8);
  const auto input = Iota(10);  // bytes 1..10
  EXPECT_EQ(ring.Write(input.data(), 5), 5);
  EXPECT_EQ(ring.BytesStored(), 5);
  // Only 3 bytes are free here, yet the write accepts all 5: 5 + 5 - 8 = 2, so bytes 1 and 2 are
  // dropped.
  EXPECT_EQ(ring.Write(input.data() + 5, 5), 5);
  EXPECT_EQ(ring.BytesStored(), 8);
  EXPECT_TRUE(ring.IsFull());
  EXPECT_EQ(Take(ring, 8), std::vector<uint8_t>(input.begin() + 2, input.end()));  // bytes 3..10
  EXPECT_TRUE(ring.IsEmpty());
}

TEST(CircularBuffer, WritingExactlyTheFreeSpaceFillsWithoutLosingBytes) {
  QelCircular ring(8);
  const auto input = Iota(10);
  ring.Write(input.data(), 3);
  EXPECT_EQ(Take(ring, 2), (std::vector<uint8_t>{1, 2}));  // read index 2, write index 3
  // The write index goes from 3 to 3 + 7 = 10, which wraps to 2 and meets the read index. Equal
  // indexes also describe an empty ring, so the ring has to tell the two states apart by something
  // else.
  ring.Write(input.data() + 3, 7);                            // free was 7
  EXPECT_TRUE(ring.IsFull());
  std::vector<uint8_t> oldest(1);
  ring.Peek(oldest.data(), 1);
  EXPECT_EQ(oldest[0], 3);  // read index unchanged: nothing was overwritten
}

TEST(CircularBuffer, GranuleReads) {
  struct Case {
    int64_t stored, dstLen, maxLen, granule, expected;
  };
  // The request is the smaller of dstLen and maxLen, rounded down to the granule, and only then
  // capped by what is stored. For {9, 8, 7, 2} that is 7, then 6. In the first row the request
  // stays 8 and the cap gives 3, which is not rounded again.
  const Case cases[] = {
      {3, 8, 8, 2, 3},  // less than asked: what is there, even an odd count
      {9, 8, 8, 2, 8},
      {9, 8, 7, 2, 6},  // rounded down to whole granules
      {9, 8, 1, 2, 0},  // granule larger than maxLen takes nothing
      {9, 5, 8, 0, 5},  // granule below 1 counts as 1
      {9, 0, 8, 1, 0},
      {9, 8, -1, 1, 0},
  };
  for (const auto& c : cases) {
    QelCircular ring(16);
    const auto input = Iota(static_cast<size_t>(c.stored));
    ring.Write(input.data(), c.stored);
    uint8_t dst[16] = {};
    EXPECT_EQ(ring.Read(dst, c.dstLen, c.maxLen, c.granule), c.expected)
        << c.stored << " " << c.dstLen << " " << c.maxLen << " " << c.granule;
    // Bytes cut off by the rounding or by the limits stay in the ring for a later read.
    EXPECT_EQ(ring.BytesStored(), c.stored - c.expected);
  }
}

TEST(CircularBuffer, PeekResetAndPercent) {
  QelCircular ring(3);
  const uint8_t bytes[] = {7, 8};
  ring.Write(bytes, 2);
  // 2 of 3 bytes is 66.67 percent; the fraction is cut off, not rounded up.
  EXPECT_EQ(ring.PctFull(), 66);
  uint8_t a[2] = {}, b[2] = {};
  // Two peeks in a row must see the same bytes, because a peek leaves the read index where it is.
  EXPECT_EQ(ring.Peek(a, 2), 2);
  EXPECT_EQ(ring.Peek(b, 2), 2);
  EXPECT_EQ(0, std::memcmp(a, b, 2));
  EXPECT_EQ(ring.BytesStored(), 2);
  EXPECT_TRUE(ring.HasCapacity(1));
  EXPECT_FALSE(ring.HasCapacity(2));
  ring.Reset();
  EXPECT_EQ(ring.BytesStored(), 0);
  EXPECT_TRUE(ring.IsEmpty());
  EXPECT_FALSE(ring.IsFull());
  EXPECT_EQ(ring.Peek(a, 2), 0);
}

TEST(CircularBuffer, NullPointersAndEmptyWrites) {
  QelCircular ring(8);
  uint8_t dst[4];
  EXPECT_THROW(ring.Write(nullptr, 4), QelErrorCode);
  // Written out as a try block because EXPECT_THROW checks the type of the exception but not the
  // value of the code.
  try {
    ring.Read(nullptr, 4);
    FAIL();
  } catch (QelErrorCode code) {
    EXPECT_EQ(code, 0x23271010u);
  }
  EXPECT_THROW(ring.Peek(nullptr, 4), QelErrorCode);
  EXPECT_THROW(ring.ReadAt(0, nullptr, 4, 4), QelErrorCode);
  // A length of zero or less is a write of nothing and returns 0 instead of throwing, so the
  // uninitialised dst is not read.
  EXPECT_EQ(ring.Write(dst, 0), 0);
  EXPECT_EQ(ring.Write(dst, -3), 0);
  EXPECT_TRUE(ring.IsEmpty());
  EXPECT_EQ(ring.Read(dst, 4), 0);
}

TEST(CircularBuffer, WriteLongerThanTheCapacityKeepsItsLastBytes) {
  QelCircular ring(8);
  const auto input = Iota(21);
  const uint8_t first[] = {0xAA, 0xBB, 0xCC};
  ring.Write(first, 3);
  // The return value is the 8 bytes that were kept, not the 21 offered. The three bytes stored
  // before are pushed out as well.
  EXPECT_EQ(ring.Write(input.data(), 21), 8);
  EXPECT_TRUE(ring.IsFull());
  EXPECT_EQ(Take(ring, 8), std::vector<uint8_t>(input.end() - 8, input.end()));
}

TEST(CircularBuffer, ReadAtStopsAtTheNewestByte) {
  QelCircular ring(8);
  const auto input = Iota(8);
  ring.Write(input.data(), 6);  // storage 1..6 at 0..5
  Take(ring, 2);                // stored: positions 2..5 (bytes 3..6)
  std::vector<uint8_t> dst(8, 0);
  // The first argument is a position in the storage, not a distance from the oldest byte, and the
  // call consumes nothing: later calls still find the same bytes.
  EXPECT_EQ(ring.ReadAt(4, dst.data(), 8, 8), 2);  // positions 4, 5 only; not past the write index
  EXPECT_EQ(dst[0], 5);
  EXPECT_EQ(dst[1], 6);
  EXPECT_EQ(ring.ReadAt(1, dst.data(), 8, 8), 0);  // already taken
  EXPECT_EQ(ring.ReadAt(6, dst.data(), 8, 8), 0);  // not written yet
  EXPECT_EQ(ring.ReadAt(-1, dst.data(), 8, 8), 0);
  EXPECT_EQ(ring.ReadAt(8, dst.data(), 8, 8), 0);
  // Wrapped: write index 1, read index 2; positions 2..7 and 0 are valid.
  ring.Write(input.data(), 3);  // storage positions 6, 7, 0 get 1, 2, 3
  EXPECT_EQ(ring.BytesStored(), 7);
  EXPECT_EQ(ring.ReadAt(7, dst.data(), 8, 8), 2);
  EXPECT_EQ((std::vector<uint8_t>(dst.begin(), dst.begin() + 2)), (std::vector<uint8_t>{2, 3}));
  // Starting at the read index gives everything stored: positions 2 to 7 are six bytes, and
  // position 0 after the wrap is the seventh.
  EXPECT_EQ(ring.ReadAt(2, dst.data(), 8, 8), 7);
  EXPECT_EQ(ring.ReadAt(1, dst.data(), 8, 8), 0);
  EXPECT_EQ(ring.ReadAt(2, dst.data(), 8, 3), 3);  // maxLen bounds the copy
  // A full ring is valid everywhere; the copy runs to its newest byte.
  QelCircular full(4);
  full.Write(input.data(), 6);  // holds 3, 4, 5, 6 at positions 0..3
  EXPECT_EQ(full.ReadAt(0, dst.data(), 8, 8), 4);
  EXPECT_EQ(full.ReadAt(2, dst.data(), 8, 8), 2);
  EXPECT_EQ(dst[0], 5);
  // An empty ring has no valid position.
  QelCircular empty(4);
  EXPECT_EQ(empty.ReadAt(1, dst.data(), 8, 8), 0);
}

TEST(CircularBuffer, AllocationFailureLeavesARingOfNothing) {
  TempRoot root;
  // One capacity is far too large to allocate and the other is negative; both must end as a ring
  // of capacity 0 whose calls still work.
  for (const int64_t capacity : {int64_t{1} << 60, int64_t{-5}}) {
    QelCircular ring(capacity);
    EXPECT_EQ(ring.Capacity(), 0);
    const uint8_t bytes[] = {1, 2, 3};
    EXPECT_EQ(ring.Write(bytes, 3), 0);
    uint8_t dst[3];
    EXPECT_EQ(ring.Read(dst, 3), 0);
    EXPECT_EQ(ring.BytesStored(), 0);
    EXPECT_EQ(ring.BytesFree(), 0);
    // With a capacity of 0 the percentage must not become a division by zero, and the ring does
    // not count as full although it has no free byte.
    EXPECT_EQ(ring.PctFull(), 0);
    EXPECT_FALSE(ring.IsFull());
  }
  const std::string log = ReadFileText(root.LogFile());
  EXPECT_NE(log.find("Circular buffer allocation fails. Attempted allocation bytes, GetLastError ="), std::string::npos);
}

// Bytes of this process held in memory now.
int64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  // The first two fields of statm are the total and the resident size, both in pages, hence the
  // multiplication by the page size. If the file cannot be read, both stay 0.
  int64_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

TEST(CircularBuffer, LargeRingCostsNothingUntilWritten) {
  constexpr int64_t kCapacity = 0x1800000;  // a data channel's 24 MiB
  constexpr int64_t kChunk = 1 << 20;
  // Allocated and filled before the first measurement, so its own megabyte is not charged to the
  // ring.
  const std::vector<uint8_t> chunk(kChunk, 0x5A);
  const int64_t before = ResidentBytes();
  QelCircular ring(kCapacity);
  const int64_t built = ResidentBytes();
  EXPECT_EQ(ring.Capacity(), kCapacity);
  EXPECT_EQ(ring.BytesFree(), kCapacity);
  EXPECT_LT(built - before, kChunk) << "the storage of an empty ring is held in memory";

  // Written through once, it costs its size: the measure sees the ring.
  for (int64_t done = 0; done < kCapacity; done += kChunk) ring.Write(chunk.data(), kChunk);
  EXPECT_TRUE(ring.IsFull());
  // Three quarters of 24 MiB is 18 MiB, which leaves slack for other memory of the process that
  // comes or goes between the measurements.
  EXPECT_GE(ResidentBytes() - built, kCapacity * 3 / 4);

  // Across the end of the storage the bytes stay in order.
  Take(ring, kCapacity - 100);
  const auto input = Iota(4096);
  ring.Write(input.data(), 4096);
  // The last 100 bytes of the old fill are still ahead of the input; once they are taken, exactly
  // the 4096 new bytes remain to compare.
  Take(ring, 100);
  std::vector<uint8_t> out(4096);
  EXPECT_EQ(ring.Read(out.data(), 4096), 4096);
  EXPECT_EQ(out, input);
}

TEST(CircularBuffer, PrefaultMapsTheStorageInAndKeepsWhatIsStored) {
  constexpr int64_t kCapacity = 0x1800000;
  QelCircular ring(kCapacity);
  const auto input = Iota(4096);
  // Stored before the prefault so that the test can show that mapping the pages in does not
  // disturb existing content.
  ring.Write(input.data(), 4096);
  const int64_t before = ResidentBytes();
  if (!ring.Prefault()) GTEST_SKIP() << "this kernel does not prefault on advice";
  EXPECT_GE(ResidentBytes() - before, kCapacity * 3 / 4);
  EXPECT_EQ(ring.BytesStored(), 4096);
  std::vector<uint8_t> out(4096);
  EXPECT_EQ(ring.Read(out.data(), 4096), 4096);
  EXPECT_EQ(out, input);
}

TEST(CircularBuffer, DumpWritesStorageSeparatorAndIndexes) {
  TempRoot root;
  // The folder has to exist first, since a dump to a path that cannot be opened writes nothing.
  std::filesystem::create_directories(root.Map("C:\\temp"));
  QelCircular ring(8);
  const auto input = Iota(5);
  ring.Write(input.data(), 5);
  Take(ring, 2);
  ring.Dump("C:\\temp\\rawdump.log");
  const std::string file = ReadFileText(root.Map("C:\\temp\\rawdump.log"));
  const std::string text = "stats: read_ptr=0x2, write_ptr=0x5, isFull=not full\n\n";
  // 8 bytes of storage, 20 bytes between storage and text, then the text. Of those 20 only the
  // first 16 are compared below.
  ASSERT_EQ(file.size(), 8u + 20u + text.size());
  // The dump shows the storage by position, so bytes 1 and 2 appear although they were already
  // taken. The explicit length keeps the trailing zeros in the expected string.
  EXPECT_EQ(file.substr(0, 8), std::string("\x01\x02\x03\x04\x05\0\0\0", 8));
  EXPECT_EQ(file.substr(8, 16), std::string(16, '\xFF'));
  EXPECT_EQ(file.substr(28), text);
  EXPECT_NE(ReadFileText(root.LogFile()).find("stats: read_ptr=0x2, write_ptr=0x5, isFull=not full"), std::string::npos);

  // 3 bytes are left after the Take, and 3 + 5 = 8 fills the ring exactly.
  ring.Write(input.data(), 5);  // now full
  ring.Dump("C:\\temp\\rawdump.log");
  EXPECT_NE(ReadFileText(root.Map("C:\\temp\\rawdump.log")).find("isFull=full\n\n"), std::string::npos);
  ring.Dump("C:\\no such folder\\dump.log");  // cannot be opened: nothing happens
  ring.Dump("C:\\temp\\..\\escape.log");
}

// Random operations against a plain model of the same overwrite semantics.
TEST(CircularBuffer, RandomOperationsMatchAModel) {
  // A fixed seed repeats the same operations on each run, so the op number in a failure message
  // can be reproduced.
  std::mt19937 rng(12345);
  for (const int64_t capacity : {1, 7, 64, 1000}) {
    QelCircular ring(capacity);
    std::deque<uint8_t> model;
    // Runs on across writes and wraps at 256, so neighbouring bytes differ and a slip by one
    // position is noticed.
    uint8_t next = 0;
    std::vector<uint8_t> src(3000), dst(3000);
    for (int op = 0; op < 25000; ++op) {
      const int kind = static_cast<int>(rng() % 10);
      if (kind < 4) {
        // Ranges from 0 to twice the capacity plus 1 (0 to 15 for capacity 7), which covers empty
        // writes and writes longer than the ring. The largest, 2001, fits in src.
        const int64_t n = static_cast<int64_t>(rng() % static_cast<uint32_t>(capacity * 2 + 2));
        for (int64_t i = 0; i < n; ++i) src[static_cast<size_t>(i)] = next++;
        ring.Write(src.data(), n);
        for (int64_t i = 0; i < n; ++i) model.push_back(src[static_cast<size_t>(i)]);
        while (static_cast<int64_t>(model.size()) > capacity) model.pop_front();
      } else if (kind < 8) {
        const int64_t dstLen = static_cast<int64_t>(rng() % static_cast<uint32_t>(capacity + 3));
        const int64_t maxLen = static_cast<int64_t>(rng() % static_cast<uint32_t>(capacity + 3));
        const int64_t granule = static_cast<int64_t>(rng() % 5);
        const int64_t g = granule < 1 ? 1 : granule;
        int64_t expect = 0;
        if (g <= maxLen) {
          int64_t n = std::min(dstLen, maxLen);
          n -= n % g;
          // The cap by the stored count follows the rounding, as in GranuleReads: dstLen 6, maxLen
          // 5 and granule 2 with 3 bytes stored give 5, then 4, then 3.
          expect = std::min<int64_t>(n, static_cast<int64_t>(model.size()));
        }
        ASSERT_EQ(ring.Read(dst.data(), dstLen, maxLen, granule), expect) << "op " << op;
        for (int64_t i = 0; i < expect; ++i) {
          ASSERT_EQ(dst[static_cast<size_t>(i)], model.front()) << "op " << op;
          model.pop_front();
        }
      } else if (kind == 8) {
        const int64_t n = static_cast<int64_t>(rng() % static_cast<uint32_t>(capacity + 3));
        const int64_t expect = std::min<int64_t>(n, static_cast<int64_t>(model.size()));
        ASSERT_EQ(ring.Peek(dst.data(), n), expect);
        for (int64_t i = 0; i < expect; ++i) ASSERT_EQ(dst[static_cast<size_t>(i)], model[static_cast<size_t>(i)]);
      } else if (rng() % 20 == 0) {
        // Reached about once in 200 operations (one in ten, then one in twenty), so the ring has
        // time to fill and wrap between resets.
        ring.Reset();
        model.clear();
      }
      ASSERT_EQ(ring.BytesStored(), static_cast<int64_t>(model.size()));
      ASSERT_EQ(ring.IsEmpty(), model.empty());
      ASSERT_EQ(ring.IsFull(), static_cast<int64_t>(model.size()) == capacity);
    }
  }
}

// One writer that respects the free space and one reader that checks the
// sequence, as a channel's user and socket thread use a ring.
TEST(CircularBuffer, WriterAndReaderThreadsKeepTheSequence) {
  QelCircular ring(4096);
  constexpr uint32_t kTotal = 4'000'000;
  std::atomic<bool> failed{false};
  std::thread writer([&] {
    uint32_t sent = 0;
    std::vector<uint8_t> chunk(700);
    std::mt19937 rng(1);
    while (sent < kTotal) {
      // Only this thread adds bytes, so the free space can only grow between this call and the
      // Write. The chunk therefore still fits and overwrites nothing unread.
      const int64_t room = std::min<int64_t>(ring.BytesFree(), static_cast<int64_t>(rng() % 700 + 1));
      const int64_t n = std::min<int64_t>(room, kTotal - sent);
      if (n <= 0) {
        std::this_thread::yield();
        continue;
      }
      // The value follows from the position in the stream, so the reader can check it without
      // shared data. As 7 is odd, 256 consecutive positions give 256 different values.
      for (int64_t i = 0; i < n; ++i) chunk[static_cast<size_t>(i)] = static_cast<uint8_t>((sent + i) * 7);
      if (ring.Write(chunk.data(), n) != n) failed = true;
      sent += static_cast<uint32_t>(n);
    }
  });
  uint32_t received = 0;
  std::vector<uint8_t> buf(1000);
  while (received < kTotal && !failed) {
    // A granule of 4 does not hold back the tail: when fewer than 1000 bytes are stored the read
    // returns them all, even an odd count, so received can reach kTotal exactly.
    const int64_t got = ring.Read(buf.data(), 1000, 1000, 4);
    for (int64_t i = 0; i < got; ++i) {
      if (buf[static_cast<size_t>(i)] != static_cast<uint8_t>((received + i) * 7)) failed = true;
    }
    received += static_cast<uint32_t>(got);
    if (got == 0) std::this_thread::yield();
  }
  // The thread uses ring and failed by reference, so it must end before they go out of scope; the
  // join also makes the writer's last verdict visible to the checks.
  writer.join();
  EXPECT_FALSE(failed);
  EXPECT_EQ(received, kTotal);
}

}  // namespace
