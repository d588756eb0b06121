// What a write reports when its bytes do not go out: "the reader has gone or
// the channel is closing" (the bytes have no one to go to) apart from a count
// the channel took, a short one included.
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <vector>

#include "common/channel/channel_ids.h"
#include "common/channel/socket_channel.h"
#include "tests/channel/channel_test_support.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/thrown_code.h"
#include "tests/support/virtual_clock.h"

using namespace channel_test;

namespace {

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 10));
  return bytes;
}

// The ways a user puts bytes into a writer.
enum class Way { kWrite, kQueue, kQueueHeld };

uint32_t PutBytes(QelSocket& writer, Way way, const std::vector<uint8_t>& bytes, bool* gone) {
  const auto n = static_cast<uint32_t>(bytes.size());
  switch (way) {
    case Way::kWrite: return writer.Write(bytes.data(), n, gone);
    case Way::kQueue: return writer.Queue(bytes.data(), n, gone);
    case Way::kQueueHeld: return writer.QueueHeld(bytes.data(), n, gone);
  }
  return 0;
}

class SocketWriteOutcome : public ChannelTest {};

// A write that waits for its reader when the channel is closed ends with
// "gone" at its next look, whether the close is over by then or the channel
// was even opened again for a new reader, which never gets those bytes; it
// does not wait on until its second is up for a reader that cannot come.
TEST_F(SocketWriteOutcome, WriteWaitingForAReaderEndsGoneWhenTheChannelCloses) {
  struct Case {
    const char* name;
    uint32_t channel;
    Way way;
    bool reopened;  // the channel is opened again and a new reader attaches before the write looks again
  };
  const Case cases[] = {
      {"data channel, held queue, closed", QEL_CHANNEL_TD, Way::kQueueHeld, false},
      {"data channel, write, closed and taken by a new reader", QEL_CHANNEL_TD, Way::kWrite, true},
      {"reply channel, write, closed", QEL_CHANNEL_MSG_REPLY, Way::kWrite, false},
      {"image channel, queue, closed and taken by a new reader", QEL_CHANNEL_IMAGE, Way::kQueue, true},
  };
  const std::vector<uint8_t> stale = Pattern(64, 1);
  const std::vector<uint8_t> fresh = Pattern(64, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto writer = MakeChannel(c.channel, QEL_SOCKET_ROLE_WRITER);
    auto reader = MakeChannel(c.channel, QEL_SOCKET_ROLE_READER);
    writer->Open();
    bool gone = false;
    uint32_t taken = 0;
    QelErrorCode code = 0;
    {
      // The write runs on this thread on virtual time; the close comes
      // during its first 100 ms wait for a reader.
      VirtualClock clock;
      clock.DriveFromThisThread(1000);
      clock.AtTime(clock.NowNs() + 50'000'000ull, [&] {
        writer->Close();
        if (!c.reopened) return;
        writer->Open();
        reader->Open();
        ASSERT_TRUE(WaitUntil([&] { return writer->IsConnected(); }, 30000)) << "the new reader";
      });
      code = ThrownCode([&] { taken = PutBytes(*writer, c.way, stale, &gone); });
    }
    EXPECT_EQ(code, 0u) << std::hex << code << ": waited for a reader after the close";
    EXPECT_EQ(taken, 0u);
    EXPECT_TRUE(gone);
    if (!c.reopened) continue;
    // The new reader gets what is written for it, and nothing before.
    gone = true;
    EXPECT_EQ(PutBytes(*writer, c.way, fresh, &gone), fresh.size());
    EXPECT_FALSE(gone);
    writer->WakeSender();
    std::vector<uint8_t> got(fresh.size());
    size_t have = 0;
    EXPECT_TRUE(WaitUntil([&] {
      have += reader->Read(got.data() + have, static_cast<uint32_t>(got.size() - have));
      return have == got.size();
    }));
    EXPECT_EQ(got, fresh);
  }
}

// A write on an immediate-response channel that waits for its send: "gone"
// when the connection its bytes were for ends (the reader's process died,
// the channel is closed), a plain 0 when the writer's own side discards
// them (a reset) with the reader still there.
TEST_F(SocketWriteOutcome, ImmediateWriteNotSentIsGoneOnlyWhenItsReaderIs) {
  struct Case {
    const char* name;
    std::function<void(QelSocket& writer, int& reader)> end;
    bool gone;
  };
  const Case cases[] = {
      {"the reader's process died",
       [](QelSocket&, int& reader) {
         const linger hard{1, 0};  // a killed process's unread data resets the connection
         ::setsockopt(reader, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
         ::close(reader);
         reader = -1;
       },
       true},
      {"the channel is closed", [](QelSocket& writer, int&) { writer.Close(); }, true},
      {"the writer's side is reset", [](QelSocket& writer, int&) { writer.Reset(); }, false},
  };
  // More than the connection's buffers take: the send cannot complete while
  // the reader reads nothing.
  const std::vector<uint8_t> image = Pattern(20u << 20, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto writer = MakeChannel(QEL_CHANNEL_IMAGE, QEL_SOCKET_ROLE_WRITER);
    writer->Open();
    int reader = LoopbackConnect(writer->Port(), 30000);  // connects and never reads
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(WaitUntil([&] { return writer->IsConnected(); }));
    std::atomic<bool> gone{!c.gone};
    auto write = std::async(std::launch::async, [&] {
      bool wasGone = false;
      const uint32_t taken = writer->Write(image.data(), static_cast<uint32_t>(image.size()), &wasGone);
      gone.store(wasGone);
      return taken;
    });
    // The bytes are in the ring: the write has begun its wait for the send.
    ASSERT_TRUE(WaitUntil([&] { return writer->BytesAvailable() > 0; }));
    c.end(*writer, reader);
    ASSERT_EQ(write.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the write still waits";
    EXPECT_EQ(write.get(), 0u);
    EXPECT_EQ(gone.load(), c.gone);
    if (reader >= 0) ::close(reader);
    writer->Close();
  }
}

}  // namespace
