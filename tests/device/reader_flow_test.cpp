// Flow control and the reader's other modes: BLOCKED and its release, frame
// buffers, image timing, raw mode, the test signal and the flushes.
#include <cstdint>
#include <numeric>
#include <vector>

#include "common/channel/channel_ids.h"
#include "common/config/register_map.h"
#include "common/runtime/status_bits.h"
#include "tests/device/reader_fixture.h"
#include "tests/support/thrown_code.h"
#include "tests/support/virtual_clock.h"

namespace {

std::vector<int32_t> Ramp(int32_t first, size_t n) {
  std::vector<int32_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

Bytes Status(std::vector<uint16_t> words) { return Packet(QEL_PACKET_STATUS, Words(words)); }

// The worker's loop: DataAvailable buffers 1000 bytes, ProcessData parses
// what is there; less than 1000 bytes wait for more. (One ProcessData call
// stops after 100 ms, which a loaded machine may spend on one packet: the
// loop goes on, as the worker's does, until fewer than 1000 bytes are left.)
TEST_F(ReaderTest, PumpingStartsAtAThousandBytes) {
  Start(2, 256);
  const Bytes small = Packet(QEL_PACKET_SAMPLES, Samples(Ramp(1, 100)));
  mBackend.AddReceived(small);
  EXPECT_FALSE(mReader->DataAvailable());
  mReader->ProcessData();
  EXPECT_EQ(mReader->RawBytesStored(), small.size());

  Bytes more;
  for (int i = 0; i < 3; ++i) more = Concat({more, Packet(QEL_PACKET_SAMPLES, Samples(Ramp(101 + 400 * i, 400)))});
  mBackend.AddReceived(more);
  EXPECT_TRUE(mReader->DataAvailable());
  EXPECT_EQ(mReader->RawBytesStored(), small.size() + 1000);
  ASSERT_NO_FATAL_FAILURE(Pump());
  EXPECT_EQ(mReader->RawBytesStored(), 0u);
  EXPECT_EQ(Receive(QEL_CHANNEL_TD, 1300 * 4), Samples(Ramp(1, 1300)));
}

TEST_F(ReaderTest, BlockedDropsTheRefusedDataKeepsTheNextPacketAndIsReleased) {
  Start(2, 256);
  FillChannel(QEL_CHANNEL_TD, 1000);
  const Bytes next = Packet(QEL_PACKET_SAMPLES, Samples(Ramp(1, 10)));
  Feed(Concat({Packet(QEL_PACKET_SAMPLES, Samples(Ramp(1, 300))), next}));
  EXPECT_TRUE(Blocked());
  EXPECT_EQ(mReader->RawBytesStored(), next.size());
  EXPECT_NE(Log().find("WriteDataToDll: Setting QEL_STATUS_BLOCKED. ch_id, BytesFree, toWrite = 1 (0x00000001)"),
            std::string::npos);
  // Status and replies still pass; samples wait.
  Feed(Status({1, 0, 0, 0, 0, 7}));
  EXPECT_EQ(mReader->StatusWord(5), 0);
  EXPECT_FALSE(mReader->DataAvailable());
  EXPECT_TRUE(Blocked());

  mService->ResetChannels();  // the client's room comes back
  mReader->DataAvailable();
  EXPECT_FALSE(Blocked());
  EXPECT_NE(Log().find("DataAvailable: Clearing QEL_STATUS_BLOCKED"), std::string::npos);
  Parse();
  EXPECT_EQ(mReader->RawBytesStored(), 0u);
  EXPECT_EQ(mReader->StatusWord(5), 7);
}

TEST_F(ReaderTest, FlushDropsSamplesAndClearsBlocked) {
  Start(2, 256);
  FillChannel(QEL_CHANNEL_TD, 1000);
  Feed(Packet(QEL_PACKET_SAMPLES, Samples(Ramp(1, 300))));
  ASSERT_TRUE(Blocked());
  mService->ResetChannels();
  // Enough to be pumped: 4 packets of 1000 samples.
  Bytes packets;
  for (int i = 0; i < 4; ++i) packets = Concat({packets, Packet(QEL_PACKET_SAMPLES, Samples(Ramp(1, 1000)))});
  mBackend.AddReceived(packets);
  mReader->DataAvailable();
  mReader->Flush();
  EXPECT_FALSE(Blocked());
  EXPECT_EQ(mReader->RawBytesStored(), 0u);
  EXPECT_EQ(mService->BytesFree(QEL_CHANNEL_TD), QEL_DATA_CHANNEL_BYTES);
  EXPECT_NE(Log().find("Flush: Clearing QEL_STATUS_BLOCKED"), std::string::npos);
}

// Samples below the pump size that wait in the raw ring when a flush ends
// belong to the ended acquisition: the next one starts with its own.
TEST_F(ReaderTest, FlushDropsSamplesBelowThePumpSize) {
  Start(2, 256);
  const Bytes stale = Packet(QEL_PACKET_SAMPLES, Samples(Ramp(1, 100)));
  mBackend.AddReceived(stale);
  EXPECT_FALSE(mReader->DataAvailable());  // buffered, too little to parse
  ASSERT_EQ(mReader->RawBytesStored(), stale.size());
  mReader->Flush();
  EXPECT_EQ(mReader->RawBytesStored(), 0u);
  EXPECT_EQ(mService->BytesFree(QEL_CHANNEL_TD), QEL_DATA_CHANNEL_BYTES);

  Start(2, 256);
  Feed(Packet(QEL_PACKET_SAMPLES, Samples(Ramp(5000, 300))));
  EXPECT_EQ(Receive(QEL_CHANNEL_TD, 300 * 4), Samples(Ramp(5000, 300)));
}

TEST_F(ReaderTest, FrameBufferKeepsTheLastFramesForTheClient) {
  constexpr uint32_t kFrame = 2 * 64 * 4;
  Start(2, 64);
  mReader->UpdateFrameBufferSettings(QEL_REG_BLOCKSIZE, 64, 2);
  mReader->UpdateFrameBufferSettings(QEL_REG_TD_BUFFER_FRAMES, 3, 2);
  const Bytes frames = Samples(Ramp(1, 5 * kFrame / 4));
  Feed(Packet(QEL_PACKET_SAMPLES, Bytes(frames.begin(), frames.begin() + 1000)));
  Feed(Packet(QEL_PACKET_SAMPLES, Bytes(frames.begin() + 1000, frames.end())));
  EXPECT_TRUE(mReader->RequestFbufAvail(1));
  EXPECT_FALSE(mReader->RequestFbufAvail(2));
  EXPECT_EQ(mReader->RequestFbuf(1), 1u);
  EXPECT_EQ(Receive(QEL_CHANNEL_TD, 3 * kFrame), Bytes(frames.begin() + 2 * kFrame, frames.end()));
  EXPECT_EQ(mReader->RequestFbuf(1), 0u);
  Feed(Packet(QEL_PACKET_SAMPLES, Bytes(frames.begin(), frames.begin() + 2 * kFrame)));
  EXPECT_EQ(mReader->RequestFbuf(1), 0u);
  Feed(Packet(QEL_PACKET_SAMPLES, Bytes(frames.begin(), frames.begin() + kFrame)));
  EXPECT_EQ(mReader->RequestFbuf(1), 1u);

  EXPECT_EQ(ThrownCode([&] { mReader->RequestFbuf(3); }), QEL_ERR_FBUF_TYPE_REQUEST);
  EXPECT_EQ(ThrownCode([&] { mReader->RequestFbufAvail(0); }), QEL_ERR_FBUF_TYPE_AVAIL);
  // Sizes that wrap in 32 bits are refused and change nothing.
  EXPECT_EQ(ThrownCode([&] { mReader->UpdateFrameBufferSettings(QEL_REG_TD_BUFFER_FRAMES, 0xFFFFFFFF, 2); }),
            QEL_ERR_PARAM_OUT_OF_RANGE);
  EXPECT_EQ(ThrownCode([&] { mReader->UpdateFrameBufferSettings(QEL_REG_BLOCKSIZE, 0x40000000, 0x40); }),
            QEL_ERR_PARAM_OUT_OF_RANGE);
  EXPECT_EQ(mReader->FrameBuffer(1).Frames(), 3u);
  EXPECT_EQ(mReader->FrameBuffer(1).FrameBytes(), kFrame);
  // A start with another microphone count makes the buffers anew.
  Start(4, 64);
  EXPECT_EQ(mReader->FrameBuffer(1).FrameBytes(), 2 * kFrame);
  EXPECT_EQ(mReader->FrameBuffer(1).Frames(), 3u);
}

// Frames per image 4 at block size 256: a period of 32 units of 32 samples,
// the first capture at 16, then every 32, none while the device is idle;
// both counters, each across its wrap.
TEST_F(ReaderTest, ImageTimingByEitherCounter) {
  struct Case {
    uint32_t hwType;
    std::function<std::vector<uint16_t>(uint16_t word0, uint32_t units)> status;
  };
  const Case cases[] = {
      {7,  // word 2 counts units, 16 bits
       [](uint16_t w0, uint32_t units) {
         return std::vector<uint16_t>{w0, 0, static_cast<uint16_t>(65530 + units)};
       }},
      {3,  // words 3 and 4: samples of all channels, 2 x 32 x 2 per unit
       [](uint16_t w0, uint32_t units) {
         const uint32_t v = 0xFFFFFF00u + units * 128;
         return std::vector<uint16_t>{w0, 0, 0, static_cast<uint16_t>(v >> 16), static_cast<uint16_t>(v)};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hwType);
    Registers().RegisterSet(QEL_REG_HW_TYPE, c.hwType);
    Registers().RegisterSet(QEL_REG_NFRAMES, 4);
    Start(2, 256);
    const std::pair<uint32_t, uint64_t> steps[] = {{0, 16}, {15, 16}, {16, 48}, {47, 48}, {48, 80}};
    for (const auto& [units, next] : steps) {
      Feed(Status(c.status(1, units)));
      EXPECT_EQ(mReader->ScanCount(), units);
      EXPECT_EQ(mReader->NextCaptureAt(), next) << units;
    }
    Feed(Status(c.status(0, 100)));
    EXPECT_EQ(mReader->NextCaptureAt(), 80u);
    Feed(Status(c.status(1, 100)));
    EXPECT_EQ(mReader->NextCaptureAt(), 112u);
    // A second start: the counters begin again at 0, which is a new
    // baseline, not a wrap of 2^32 samples.
    mReader->PreStart();
    Feed(Status(c.status(1, 0)));
    Feed(Status(c.status(1, 3)));
    EXPECT_EQ(mReader->ScanCount(), 3u);
  }
}

// A start zeroes the device's counters. Packets from before it (of the
// idle device, or of the last acquisition when no flush came between) may
// still be parsed after the reader was prepared for the new acquisition;
// their counts are not this acquisition's, and the restarted device's
// lower count that follows them is no wrap. Counted from the device's
// start, the first capture comes after half a period (16 units), the next
// one period later; a wrap of the running device's counter still counts.
TEST_F(ReaderTest, ImageTimingStartsFromTheDevicesOwnStart) {
  constexpr uint16_t kIdle = 0x10;
  constexpr uint16_t kAcquiring = 0x01;
  struct Step {
    uint16_t word0;
    uint64_t units;  // counted by the device since its start, before its wrap
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    uint64_t scanCount;
    uint64_t nextCapture;
  };
  struct Form {
    uint32_t hwType;
    uint64_t wrapUnits;
    std::function<std::vector<uint16_t>(uint16_t word0, uint64_t units)> status;
  };
  const Form forms[] = {
      {7, uint64_t{1} << 16,  // word 2 counts units, 16 bits
       [](uint16_t w0, uint64_t units) {
         return std::vector<uint16_t>{w0, 0, static_cast<uint16_t>(units)};
       }},
      {3, uint64_t{1} << 25,  // words 3 and 4: 16-bit sample words of both channels, 32 bits
       [](uint16_t w0, uint64_t units) {
         const auto v = static_cast<uint32_t>(units * 128);
         return std::vector<uint16_t>{w0, 0, 0, static_cast<uint16_t>(v >> 16), static_cast<uint16_t>(v)};
       }},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.hwType);
    const uint64_t wrap = form.wrapUnits;
    const Case cases[] = {
        {"first start: the idle device's packets, then its start",
         {{kIdle, 0}, {kIdle, 0}, {kAcquiring, 0}, {kAcquiring, 15}, {kAcquiring, 16}},
         16,
         48},
        {"second start: a packet of the idle device with the last acquisition's count first",
         {{kIdle, 1000}, {kAcquiring, 0}, {kAcquiring, 15}, {kAcquiring, 16}},
         16,
         48},
        {"second start without a flush: the last acquisition's packets, its stop, then the start",
         {{kAcquiring, 1000}, {kAcquiring, 1010}, {kIdle, 1012}, {kAcquiring, 0}, {kAcquiring, 15}, {kAcquiring, 16}},
         16,
         48},
        {"second start, then a wrap of the running device's counter",
         {{kIdle, 1000}, {kAcquiring, 0}, {kAcquiring, wrap - 10}, {kAcquiring, wrap + 5}},
         wrap + 5,
         80},
    };
    Registers().RegisterSet(QEL_REG_HW_TYPE, form.hwType);
    Registers().RegisterSet(QEL_REG_NFRAMES, 4);
    // An acquisition that counted past every stale count below.
    Start(2, 256);
    Feed(Status(form.status(kAcquiring, 0)));
    Feed(Status(form.status(kAcquiring, 2000)));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      mReader->PreStart();
      for (const Step& step : c.steps) Feed(Status(form.status(step.word0, step.units)));
      EXPECT_EQ(mReader->ScanCount(), c.scanCount);
      EXPECT_EQ(mReader->NextCaptureAt(), c.nextCapture);
    }
  }
}

TEST_F(ReaderTest, RawModeRoutesEveryByteUnparsed) {
  Start(2, 256);
  mReader->RawDataRequest(true);
  const Bytes raw = {0x01, 0x02, 0x03, 0xA5, 0x5A, 0xFF, 0xFF, 0x10, 0x11};
  Feed(raw, 4);
  EXPECT_EQ(Receive(QEL_CHANNEL_TD, raw.size()), raw);
  mReader->RawDataRequest(false);
  Feed(Packet(QEL_PACKET_SAMPLES, Samples({5})));
  EXPECT_EQ(Receive(QEL_CHANNEL_TD, 4), Samples({5}));
}

TEST_F(ReaderTest, TestSignalReplacesTheSamples) {
  Registers().RegisterSet(QEL_REG_SR_LIST, 0);
  Registers().RegisterSet(QEL_REG_SAMPLE_RATE, 50000);
  mReader->SetTestSignal(1000, 1000);
  Start(2, 64);
  Feed(Packet(QEL_PACKET_SAMPLES, Samples(std::vector<int32_t>(128, 77))));
  std::vector<int32_t> want(128, 0);
  for (int i = 25; i < 50; ++i) want[static_cast<size_t>(i)] = 1000;
  for (int i = 50; i < 64; ++i) want[static_cast<size_t>(i)] = -950;
  for (int i = 64 + 23; i < 64 + 48; ++i) want[static_cast<size_t>(i)] = 1000;  // microphone 1: phase 2
  for (int i = 64 + 48; i < 128; ++i) want[static_cast<size_t>(i)] = -950;
  EXPECT_EQ(Receive(QEL_CHANNEL_TD, 512), Samples(want));
  // Off at once: the device's samples pass again.
  mReader->SetTestSignal(1000, 0);
  Feed(Packet(QEL_PACKET_SAMPLES, Samples({77})));
  EXPECT_EQ(Receive(QEL_CHANNEL_TD, 4), Samples({77}));
}

// On the test clock and without a client, whose link would time out.
class ReaderIdleTest : public ReaderTest {
 protected:
  void SetUp() override {
    mConnect = false;
    ReaderTest::SetUp();
  }
};

TEST_F(ReaderIdleTest, WaitStatusFlushNeedsADrainedStatus) {
  Start(2, 256);
  VirtualClock clock;
  // Only the worker's pauses move the clock: the status thread's sleeps
  // would otherwise run it past the deadline of the last wait.
  clock.DriveFromThisThread(0);
  const uint64_t start = clock.NowNs();
  EXPECT_FALSE(mReader->WaitStatusFlush());
  EXPECT_GE(clock.NowNs() - start, uint64_t{QelReader::kFlushLimitMs} * 1000000);

  mBackend.AddReceived(Status({0x11}));  // still acquiring
  EXPECT_FALSE(mReader->WaitStatusFlush());
  mBackend.AddReceived(Status({0x10}));
  EXPECT_TRUE(mReader->WaitStatusFlush());
}

// The answer is the deadline's: a drained status that arrives with the
// last 2 ms pause before the deadline ends the loop, yet the flush after it
// ends past the deadline.
TEST_F(ReaderIdleTest, WaitStatusFlushAnswersFalseOnceTheDeadlineHasPassed) {
  Start(2, 256);
  VirtualClock clock;
  // The worker's pauses alone move the clock: the status thread's do not.
  clock.DriveFromThisThread(0);
  struct Case {
    uint64_t drainedAtMs;
    bool answer;
  } cases[] = {{QelReader::kFlushLimitMs - 1, false}, {QelReader::kFlushLimitMs / 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drainedAtMs);
    const uint64_t start = clock.NowNs();
    clock.AtTime(start + c.drainedAtMs * 1000000, [&] { mBackend.AddReceived(Status({0x10})); });
    EXPECT_EQ(mReader->WaitStatusFlush(), c.answer);
    const uint64_t tookMs = (clock.NowNs() - start) / 1000000;
    EXPECT_GE(tookMs, c.drainedAtMs);
    EXPECT_LE(tookMs, c.drainedAtMs + 4);
  }
}

}  // namespace
