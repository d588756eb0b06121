#include "common/channel/socket_channel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <latch>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/channel/channel_ids.h"
#include "platform/sockets/peer_owner.h"
#include "platform/sockets/wsa_errors.h"
#include "tests/channel/channel_test_support.h"
#include "tests/support/virtual_clock.h"

using namespace channel_test;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((seed + i) * 31 + (i >> 8));
  return v;
}

// Reads until n bytes came (data channels do not wait inside Read).
std::vector<uint8_t> ReadExactly(QelSocket& reader, size_t n, int limitMs = 10000) {
  std::vector<uint8_t> out(n);
  size_t got = 0;
  WaitUntil([&] {
    got += reader.Read(out.data() + got, static_cast<uint32_t>(n - got));
    return got == n;
  }, limitMs);
  out.resize(got);
  return out;
}

bool AllDigits(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// True when a log line ends in the channel entry
// "   <tag> (<side>, H:<handle>) (TID:<thread>): <text>".
bool HasEntry(const std::string& log, const std::string& tag, char side, const std::string& text) {
  std::istringstream lines(log);
  const std::string head = "   " + tag + " (" + side + ", H:";
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find(head);
    if (at == std::string::npos || !line.ends_with("): " + text)) continue;
    const std::string rest = line.substr(at + head.size(), line.size() - at - head.size() - text.size() - 3);
    const size_t mid = rest.find(") (TID:");  // rest: "<handle>) (TID:<thread>"
    if (mid == std::string::npos) continue;
    std::string handle = rest.substr(0, mid);
    if (handle.starts_with("-")) handle.erase(0, 1);
    if (AllDigits(handle) && AllDigits(rest.substr(mid + 7))) return true;
  }
  return false;
}

// A raw TCP client of the channel's port: the peer behaviour a channel must
// survive (it connects and never reads, or resets the connection).
class RawReader {
 public:
  // receiveBuffer > 0: a small socket receive buffer, so that a writer fills
  // the connection sooner.
  explicit RawReader(int32_t port, int receiveBuffer = 0) {
    mFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) ::setsockopt(mFd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    WaitUntil([&] { return ::connect(mFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0; });
  }
  ~RawReader() { Reset(); }
  // Ends its sending direction only (FIN); the writer's end stays writable.
  void HalfClose() { ::shutdown(mFd, SHUT_WR); }
  // Closes with a reset, as the kernel does for a killed process with
  // unread data.
  void Reset() {
    if (mFd < 0) return;
    linger hard{1, 0};
    ::setsockopt(mFd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(mFd);
    mFd = -1;
  }

 private:
  int mFd = -1;
};

// Waits until the writer's sender is blocked on a full connection: a write
// waits (`waiting`, asked at each poll) and the writer's ring stays unchanged
// over eight polls 50 ms apart.
bool WaitUntilSenderStuck(QelSocket& writer, const std::function<bool()>& waiting) {
  int64_t last = -1;
  int unchanged = 0;
  return WaitUntil(
      [&] {
        const int64_t now = writer.BytesAvailable();
        unchanged = waiting() && now == last ? unchanged + 1 : 0;
        last = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return unchanged >= 8;
      },
      30000);
}

// Waits until a writer counts at least `used` bytes as used credit. The
// sender counts a chunk once the connection took it, so its reader may have
// the bytes a moment before they are counted.
void AwaitCounted(QelSocket& writer, uint32_t used) {
  ASSERT_TRUE(WaitUntil([&] { return writer.ClientSpaceUsed() >= used; }))
      << "the writer counts " << writer.ClientSpaceUsed() << " bytes as used credit, not " << used;
}

// Gives the writer's end of the connection on a channel port (it lives in
// this process) a send buffer of a few KiB, so that whatever the system's TCP
// limits a few hundred KiB fill the connection. (The reader's receive buffer
// is left alone: shrunk below the window it already offered, it would drop
// segments that come back only with a retransmission.)
void ShrinkWriterSendBuffer(int32_t port) {
  for (int fd = 0; fd < 1024; ++fd) {
    sockaddr_in local{}, peer{};
    socklen_t localLen = sizeof local, peerLen = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0 || local.sin_family != AF_INET) continue;
    if (ntohs(local.sin_port) != port) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) continue;  // the listener
    const int bytes = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  }
}

// A write on its own thread, for writes that wait. The result is the count
// written, or the code the write threw. Left unfinished (a failed assertion),
// it is released by closing the writer.
class PendingWrite {
 public:
  PendingWrite(QelSocket& writer, const std::vector<uint8_t>& bytes)
      : mWriter(writer), mThread([this, &writer, &bytes] {
          try {
            mResult = writer.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
          } catch (QelErrorCode code) {
            mResult = code;
          }
          mDone = true;
        }) {}
  ~PendingWrite() {
    if (!mThread.joinable()) return;
    if (!mDone) mWriter.Close();
    mThread.join();
  }
  bool Done() const { return mDone.load(); }
  uint32_t Result() {
    mThread.join();
    return mResult.load();
  }

 private:
  QelSocket& mWriter;
  std::atomic<uint32_t> mResult{0};
  std::atomic<bool> mDone{false};
  std::thread mThread;
};

class SocketChannel : public ChannelTest {
 protected:
  // Opens a writer and a reader of one channel and waits for both ends.
  void OpenPair(uint32_t id) {
    mWriter = MakeChannel(id, QEL_SOCKET_ROLE_WRITER);
    mReader = MakeChannel(id, QEL_SOCKET_ROLE_READER);
    mWriter->Open();
    mReader->Open();
    ASSERT_TRUE(mReader->WaitClientConnect());
    ASSERT_TRUE(WaitUntil([&] { return mWriter->IsConnected(); }));
  }
  void TearDown() override {
    mReader.reset();
    mWriter.reset();
    ChannelTest::TearDown();
  }
  // A TD writer with a 4 MiB ring and a reader with a 64 KiB ring (neither
  // limited by packets), the writer's send buffer small: 2 MiB written, the
  // reader's ring full and the writer's sender stuck on the connection it
  // filled, the bytes it handed over unchanged. The sender then holds the
  // unsent rest of a chunk it took from its ring. The bytes written.
  std::vector<uint8_t> FillUntilTheSenderIsStuck() {
    mWriter = std::make_unique<QelSocket>(QEL_CHANNEL_TD, QEL_CHANNEL_OWNER_SERVICE, QEL_SOCKET_ROLE_WRITER, 4 << 20,
                                          0, true);
    mReader = std::make_unique<QelSocket>(QEL_CHANNEL_TD, QEL_CHANNEL_OWNER_SERVICE, QEL_SOCKET_ROLE_READER,
                                          64 << 10, 0, true);
    mWriter->Open();
    mReader->Open();
    EXPECT_TRUE(mReader->WaitClientConnect());
    EXPECT_TRUE(WaitUntil([&] { return mWriter->IsConnected(); }));
    ShrinkWriterSendBuffer(mWriter->Port());
    auto stale = Pattern(2 << 20, 17);
    EXPECT_EQ(mWriter->Write(stale.data(), static_cast<uint32_t>(stale.size())), stale.size());
    EXPECT_TRUE(WaitUntil([&] { return mReader->BytesFree() == 0; }));
    uint32_t handed = 0;
    EXPECT_TRUE(WaitUntilSenderStuck(*mWriter, [&] {
      const uint32_t now = mWriter->ClientSpaceUsed();
      const bool same = now == handed;
      handed = now;
      return same;
    }));
    return stale;
  }

  std::unique_ptr<QelSocket> mWriter, mReader;
};

TEST_F(SocketChannel, RequestChannelCarriesBytesBothWaysOfTheApi) {
  OpenPair(QEL_CHANNEL_MSG_REQ);
  const auto record = Pattern(36, 1);
  EXPECT_EQ(mWriter->Write(record.data(), 36), 36u);
  EXPECT_EQ(mWriter->BytesAvailable(), 0);  // immediate channel: returned after the send
  std::vector<uint8_t> got(36);
  EXPECT_EQ(mReader->Read(got.data(), 36), 36u);  // waits for its bytes
  EXPECT_EQ(got, record);
  EXPECT_EQ(mWriter->Write(record.data(), 0), 0u);
  EXPECT_EQ(mReader->Read(got.data(), 0), 0u);
}

TEST_F(SocketChannel, DataChannelMovesAStreamInOrderWithinTheCredit) {
  OpenPair(QEL_CHANNEL_TD);
  constexpr size_t kTotal = 40u << 20;  // more than the credit window: credit must come back
  constexpr size_t kPiece = 4092;
  std::atomic<bool> mismatch{false};
  std::atomic<uint32_t> maxUsed{0};
  std::atomic<bool> writerStopped{false};
  std::atomic<size_t> got{0};
  std::thread reader([&] {
    std::vector<uint8_t> buf(65536);
    size_t unreported = 0;
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (got < kTotal && !writerStopped && Clock::now() < end) {
      const uint32_t n = mReader->Read(buf.data(), static_cast<uint32_t>(buf.size()));
      for (uint32_t i = 0; i < n; ++i) {
        if (buf[i] != static_cast<uint8_t>((got + i) % 251)) mismatch = true;
      }
      got += n;
      unreported += n;
      if (unreported > (4u << 20)) {  // the client returns credit through USAGE
        mWriter->ReleaseClientUsage(static_cast<uint32_t>(unreported));
        unreported = 0;
      }
      if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // The service drops or waits while the ring is full; here: wait, for up to
  // 10 s without room (only the sender makes room).
  std::vector<uint8_t> piece(kPiece);
  size_t sent = 0;
  std::string failure;
  auto lastRoom = Clock::now();
  while (sent < kTotal) {
    const size_t n = std::min(kPiece, kTotal - sent);
    if (mWriter->BytesFree() < static_cast<int64_t>(n)) {
      if (Clock::now() - lastRoom > std::chrono::seconds(10)) {
        failure = "the sender took nothing from its ring for 10 s: " + std::to_string(sent) + " of " +
                  std::to_string(kTotal) + " bytes written, " + std::to_string(got.load()) + " read";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    lastRoom = Clock::now();
    for (size_t i = 0; i < n; ++i) piece[i] = static_cast<uint8_t>((sent + i) % 251);
    const uint32_t written = mWriter->Write(piece.data(), static_cast<uint32_t>(n));  // data channel: at once
    if (written != n) {
      failure = "a write with room took " + std::to_string(written) + " of " + std::to_string(n) + " bytes";
      break;
    }
    sent += n;
    maxUsed = std::max(maxUsed.load(), mWriter->ClientSpaceUsed());
  }
  writerStopped = !failure.empty();
  reader.join();
  ASSERT_EQ(failure, "");
  EXPECT_EQ(got.load(), kTotal) << "the reader's 60 s passed";
  EXPECT_FALSE(mismatch);
  EXPECT_LE(maxUsed.load(), 0x1800000u);  // never more in flight than the reader's ring
  EXPECT_TRUE(WaitUntil([&] { return mWriter->BytesAvailable() == 0; }));
}

// A sender that has sent everything waits for a write's signal, with no
// time limit: bytes queued with a wake must wake it. Each way of queuing,
// the bytes and the credit to send them there, on a data channel whose
// sender is idle (since the connection for the first way, since it sent
// the bytes before for the others).
TEST_F(SocketChannel, QueuedBytesWakeTheIdleSender) {
  OpenPair(QEL_CHANNEL_TD);
  const struct {
    const char* name;
    std::function<uint32_t(QelSocket&, const std::vector<uint8_t>&)> queue;
  } ways[] = {
      {"Write", [](QelSocket& w, const std::vector<uint8_t>& b) { return w.Write(b.data(), 100); }},
      {"Queue", [](QelSocket& w, const std::vector<uint8_t>& b) { return w.Queue(b.data(), 100); }},
      {"QueueHeld, then WakeSender",
       [](QelSocket& w, const std::vector<uint8_t>& b) {
         const uint32_t n = w.QueueHeld(b.data(), 100);
         w.WakeSender();
         return n;
       }},
  };
  uint32_t seed = 40;
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    const auto bytes = Pattern(100, seed++);
    ASSERT_EQ(way.queue(*mWriter, bytes), 100u);
    ASSERT_EQ(ReadExactly(*mReader, 100), bytes)
        << "nothing sent within 10 s: " << mWriter->BytesAvailable() << " bytes in the writer's ring, credit "
        << mWriter->ClientSpaceAvail();
    ASSERT_TRUE(WaitUntil([&] { return mWriter->BytesAvailable() == 0; }));
  }
}

TEST_F(SocketChannel, DataWriteReturnsAtOnceWhileImmediateWriteWaitsForTheSend) {
  EnableTraces();
  OpenPair(QEL_CHANNEL_TD);
  mWriter->ReserveClientUsage(0x1800000);  // no credit: the sender holds everything
  const auto bytes = Pattern(100, 2);
  EXPECT_EQ(mWriter->Write(bytes.data(), 100), 100u);
  EXPECT_EQ(mWriter->BytesAvailable(), 100);
  // The sender has seen the bytes and holds them for want of credit.
  ASSERT_TRUE(WaitUntil([&] { return CountOf(LogText(), "Client is full (blocked).") == 1; }));
  EXPECT_EQ(mWriter->BytesAvailable(), 100);
  EXPECT_EQ(mReader->BytesAvailable(), 0);
  mWriter->ReleaseClientUsage(0x1800000);
  EXPECT_EQ(ReadExactly(*mReader, 100), bytes);
}

TEST_F(SocketChannel, ShortImmediateReadWaitsTheReadTimeoutAndTraces) {
  EnableTraces();
  OpenPair(QEL_CHANNEL_MSG_REPLY);
  const auto bytes = Pattern(20, 3);
  mWriter->Write(bytes.data(), 20);
  std::vector<uint8_t> got(36);
  const auto start = Clock::now();
  EXPECT_EQ(mReader->Read(got.data(), 36), 20u);
  EXPECT_GE(ElapsedMs(start), 950);
  got.resize(20);
  EXPECT_EQ(got, bytes);
  EXPECT_TRUE(HasEntry(LogText(), "#MSG_REPLY", 'C', "Read timeout - DISCONNECT?"));
}

TEST_F(SocketChannel, CreditStopsTheSenderAndItsReturnLetsItGoOn) {
  EnableTraces();
  OpenPair(QEL_CHANNEL_TD);
  mWriter->ReserveClientUsage(0x1800000 - 1000);  // credit 1000 < packet size 1024
  ASSERT_EQ(mWriter->ClientSpaceAvail(), 1000u);
  EXPECT_TRUE(mWriter->ClientFull());
  const auto bytes = Pattern(4096, 4);
  mWriter->Write(bytes.data(), 4096);
  // The sender has seen the bytes and holds them for want of credit.
  ASSERT_TRUE(WaitUntil([&] { return CountOf(LogText(), "Client is full (blocked).") == 1; }));
  EXPECT_EQ(mReader->BytesAvailable(), 0);
  EXPECT_EQ(mWriter->BytesAvailable(), 4096);
  mWriter->ReleaseClientUsage(0x600001);  // more than a quarter of the ring available again
  EXPECT_EQ(ReadExactly(*mReader, 4096), bytes);
  ASSERT_NO_FATAL_FAILURE(AwaitCounted(*mWriter, 0x1800000u - 1000u - 0x600001u + 4096u));
  EXPECT_EQ(mWriter->ClientSpaceAvail(), 1000u + 0x600001u - 4096u);
  EXPECT_EQ(mWriter->ClientSpaceUsed(), 0x1800000u - 1000u - 0x600001u + 4096u);
  EXPECT_EQ(mWriter->ClientPercentUsed(), (0x1800000u - 1000u - 0x600001u + 4096u) * 100u / 0x1800000u);
  const std::string log = LogText();
  EXPECT_EQ(CountOf(log, "Client is full (blocked)."), 1u);
  EXPECT_EQ(CountOf(log, "Client is <75% full (unblocked)."), 1u);
}

TEST_F(SocketChannel, CreditCountersStayExactUnderTwoThreads) {
  auto channel = MakeChannel(QEL_CHANNEL_FD, QEL_SOCKET_ROLE_WRITER);
  constexpr uint32_t kBase = 1'000'000;
  channel->ReserveClientUsage(kBase);
  constexpr int kOps = 300'000;
  std::latch start(2);  // both begin together, so that their updates overlap
  std::thread reserver([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kOps; ++i) channel->ReserveClientUsage(3);
  });
  std::thread releaser([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kOps; ++i) channel->ReleaseClientUsage(3);
  });
  reserver.join();
  releaser.join();
  EXPECT_EQ(channel->ClientSpaceUsed(), kBase);
  EXPECT_EQ(channel->ClientSpaceAvail(), 0x1800000u - kBase);
  // Only the data channels count credit.
  auto reply = MakeChannel(QEL_CHANNEL_MSG_REPLY, QEL_SOCKET_ROLE_WRITER);
  reply->ReserveClientUsage(100);
  EXPECT_EQ(reply->ClientSpaceUsed(), 0u);
  EXPECT_EQ(reply->ClientSpaceAvail(), 0x10000u);
}

TEST_F(SocketChannel, WriteWithoutReaderFailsAfterOneSecond) {
  auto writer = MakeChannel(QEL_CHANNEL_MSG_REQ, QEL_SOCKET_ROLE_WRITER);
  writer->Open();
  const auto bytes = Pattern(10, 5);
  const auto start = Clock::now();
  EXPECT_EQ(CodeOf([&] { writer->Write(bytes.data(), 10); }), 0x23250408u);
  EXPECT_GE(ElapsedMs(start), 950);
  {
    VirtualClock clock;  // the same wait, polled every 100 ms on the test clock
    EXPECT_EQ(CodeOf([&] { writer->Write(bytes.data(), 10); }), 0x23250408u);
    EXPECT_EQ(clock.SleptMs(), 1000u);
  }
  EXPECT_EQ(writer->BytesAvailable(), 0);  // nothing was queued
}

TEST_F(SocketChannel, ReaderRetriesQuietlyAndFollowsItsWriterAcrossRestarts) {
  auto reader = MakeChannel(QEL_CHANNEL_MSG_REQ, QEL_SOCKET_ROLE_READER);
  reader->Open();
  std::this_thread::sleep_for(std::chrono::milliseconds(350));  // several refused connects
  EXPECT_FALSE(reader->IsConnected());
  for (int round = 0; round < 3; ++round) {
    auto writer = MakeChannel(QEL_CHANNEL_MSG_REQ, QEL_SOCKET_ROLE_WRITER);
    writer->Open();
    ASSERT_TRUE(reader->WaitClientConnect()) << round;
    const auto bytes = Pattern(64, static_cast<uint32_t>(round));
    ASSERT_TRUE(WaitUntil([&] { return writer->IsConnected(); }));
    EXPECT_EQ(writer->Write(bytes.data(), 64), 64u);
    std::vector<uint8_t> got(64);
    EXPECT_EQ(reader->Read(got.data(), 64), 64u);
    EXPECT_EQ(got, bytes);
    writer->Close();
    EXPECT_TRUE(WaitUntil([&] { return !reader->IsConnected(); })) << round;
  }
  EXPECT_EQ(LogText().find("fails"), std::string::npos) << LogText();
}

TEST_F(SocketChannel, WriterServesANewReaderOnlyWhatWasWrittenForIt) {
  OpenPair(QEL_CHANNEL_TD);
  mWriter->ReserveClientUsage(0x1800000);  // held back: these bytes are still queued when the reader goes
  const auto stale = Pattern(500, 6);
  mWriter->Write(stale.data(), 500);
  mReader->Close();
  ASSERT_TRUE(WaitUntil([&] { return !mWriter->IsConnected(); }));
  EXPECT_EQ(mWriter->BytesAvailable(), 0);
  EXPECT_EQ(mWriter->ClientSpaceAvail(), 0x1800000u);  // the next reader starts with its full ring
  mReader->Open();
  ASSERT_TRUE(mReader->WaitClientConnect());
  ASSERT_TRUE(WaitUntil([&] { return mWriter->IsConnected(); }));
  const auto fresh = Pattern(300, 7);
  mWriter->Write(fresh.data(), 300);
  EXPECT_EQ(ReadExactly(*mReader, 300), fresh);
  // Every byte sent counts as used credit: these 300 are all this reader got.
  EXPECT_TRUE(WaitUntil([&] { return mWriter->BytesAvailable() == 0; }));
  ASSERT_NO_FATAL_FAILURE(AwaitCounted(*mWriter, 300));
  EXPECT_EQ(mWriter->ClientSpaceUsed(), 300u);
  EXPECT_EQ(mReader->BytesAvailable(), 0);
}

TEST_F(SocketChannel, ImmediateWriterIsReleasedWhenItsReaderVanishesOrStalls) {
  auto writer = MakeChannel(QEL_CHANNEL_IMAGE, QEL_SOCKET_ROLE_WRITER);
  writer->Open();
  const auto image = Pattern(20u << 20, 8);  // more than the socket buffers take
  enum class End { kReset, kHalfCloseThenReset, kStall };
  for (const End end : {End::kReset, End::kHalfCloseThenReset, End::kStall}) {
    SCOPED_TRACE(static_cast<int>(end));
    RawReader raw(writer->Port());  // connects and never reads
    ASSERT_TRUE(WaitUntil([&] { return writer->IsConnected(); }));
    std::unique_ptr<VirtualClock> clock;
    if (end == End::kStall) clock = std::make_unique<VirtualClock>();
    PendingWrite user(*writer, image);
    // The sender is stuck on a full window, the user waits for the send. The
    // image is larger than the socket buffers: with the write's bytes in the
    // ring its send wait has begun (a write starved before its put would
    // begin it only after the test clock was advanced, and wait for ever).
    ASSERT_TRUE(WaitUntilSenderStuck(*writer, [&] { return !user.Done() && writer->BytesAvailable() > 0; }));
    EXPECT_FALSE(user.Done());
    switch (end) {
      case End::kReset:  // the reader's process died
        raw.Reset();
        break;
      case End::kHalfCloseThenReset:  // the writer's next send meets a closed pipe (EPIPE: SIGPIPE unless suppressed)
        raw.HalfClose();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        raw.Reset();
        break;
      case End::kStall:  // the reader stopped reading
        clock->AdvanceMs(QEL_CHANNEL_SENT_WAIT_MS);
        break;
    }
    EXPECT_TRUE(WaitUntil([&] { return user.Done(); }));
    EXPECT_EQ(user.Result(), 0u) << "the image was not sent";
    raw.Reset();
    ASSERT_TRUE(WaitUntil([&] { return !writer->IsConnected(); }));
    clock.reset();
  }
}

TEST_F(SocketChannel, CloseReturnsPromptlyFromEveryWaitAndTheChannelReopens) {
  struct Case {
    const char* name;
    std::function<void(QelSocket& writer, QelSocket& reader)> setUp;
  };
  const Case cases[] = {
      {"writer waiting in accept", [](QelSocket& w, QelSocket&) { w.Open(); }},
      {"reader retrying refused connects", [](QelSocket&, QelSocket& r) { r.Open(); }},
      {"both connected and idle", [](QelSocket& w, QelSocket& r) {
         w.Open();
         r.Open();
         ASSERT_TRUE(r.WaitClientConnect());
       }},
      {"sender blocked on credit", [](QelSocket& w, QelSocket& r) {
         w.Open();
         r.Open();
         ASSERT_TRUE(r.WaitClientConnect());
         ASSERT_TRUE(WaitUntil([&] { return w.IsConnected(); }));
         w.ReserveClientUsage(0x1800000);
         const uint8_t b[8] = {};
         w.Write(b, 8);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto writer = MakeChannel(QEL_CHANNEL_TD, QEL_SOCKET_ROLE_WRITER);
    auto reader = MakeChannel(QEL_CHANNEL_TD, QEL_SOCKET_ROLE_READER);
    c.setUp(*writer, *reader);
    for (QelSocket* channel : {writer.get(), reader.get()}) {
      // Close wakes the channel's thread from any wait; one that does not
      // return hangs here (caught by the deadline).
      std::atomic<bool> closed{false};
      std::thread closer([&] {
        channel->Close();
        closed.store(true);
      });
      const bool returned = WaitUntil([&] { return closed.load(); }, 30000);
      if (!returned) std::abort();  // the thread cannot be joined: end the program, not the test
      closer.join();
      EXPECT_FALSE(channel->IsOpen());
      EXPECT_FALSE(channel->IsConnected());
    }
    writer->Open();
    reader->Open();
    ASSERT_TRUE(reader->WaitClientConnect());
    ASSERT_TRUE(WaitUntil([&] { return writer->IsConnected(); }));
    const auto bytes = Pattern(10, 9);
    writer->Write(bytes.data(), 10);
    EXPECT_EQ(ReadExactly(*reader, 10), bytes);
  }
}

TEST_F(SocketChannel, BusyPortGivesTheBindCode) {
  auto first = MakeChannel(QEL_CHANNEL_TD, QEL_SOCKET_ROLE_WRITER);
  first->Open();
  auto second = MakeChannel(QEL_CHANNEL_TD, QEL_SOCKET_ROLE_WRITER);
  // step 5, channel code 12, 10048 (address in use)
  EXPECT_EQ(CodeOf([&] { second->Open(); }), 0x232C6030u);
  EXPECT_FALSE(second->IsOpen());
  EXPECT_NE(LogText().find("   #TD (S, H:-1) (TID:"), std::string::npos);
  EXPECT_NE(LogText().find("Bind fails with err:  10048 (0x00002740)"), std::string::npos) << LogText();
  first->Close();
  EXPECT_NO_THROW(second->Open());
  EXPECT_TRUE(second->IsOpen());
}

// A listener made again and again on a port that stays held says so once,
// naming the port and its holder, and again once the port was free and is
// held anew.
TEST_F(SocketChannel, AHeldPortIsReportedOnceNamingItAndItsHolder) {
  auto holder = MakeChannel(QEL_CHANNEL_TD, QEL_SOCKET_ROLE_WRITER);
  holder->Open();
  auto second = MakeChannel(QEL_CHANNEL_TD, QEL_SOCKET_ROLE_WRITER);
  const std::string entry = "Bind fails with err:  10048 (0x00002740): " +
                            QelHeldPortText(QelChannelPort(QEL_CHANNEL_TD), ::geteuid());
  const auto tryOpen = [&](int times) {
    for (int i = 0; i < times; ++i) EXPECT_EQ(CodeOf([&] { second->Open(); }), 0x232C6030u);
  };
  tryOpen(5);
  EXPECT_EQ(CountOf(LogText(), entry), 1u) << LogText();
  EXPECT_EQ(CountOf(LogText(), "Bind fails with err"), 1u) << LogText();

  holder->Close();
  second->Open();
  second->Close();
  holder->Open();
  tryOpen(3);
  EXPECT_EQ(CountOf(LogText(), entry), 2u) << LogText();
  EXPECT_EQ(CountOf(LogText(), "Bind fails with err"), 2u) << LogText();
}

TEST_F(SocketChannel, FlushDiscardsUntilTheInputIsIdle) {
  OpenPair(QEL_CHANNEL_REG);
  {
    VirtualClock clock;  // an idle input: two empty 16 ms polls
    mReader->Flush();
    EXPECT_GE(clock.SleptMs(), 32u);
    EXPECT_LT(clock.SleptMs(), 100u);
  }

  const auto bytes = Pattern(3000, 10);
  mWriter->Write(bytes.data(), 3000);
  mReader->Flush(3000);
  EXPECT_EQ(mReader->BytesAvailable(), 0);

  mWriter->Write(bytes.data(), 50);
  ASSERT_TRUE(WaitUntil([&] { return mReader->BytesAvailable() == 50; }));
  {
    VirtualClock clock;
    EXPECT_EQ(CodeOf([&] { mReader->Flush(100); }), 0x23220305u);
    EXPECT_GE(clock.SleptMs(), 5000u - 16u);
  }
  EXPECT_EQ(CodeOf([&] { mWriter->Flush(); }), 0u);  // nothing on a writer
  mReader->Close();
  EXPECT_EQ(CodeOf([&] { mReader->Flush(); }), 0x2323011Au);
}

// A reader whose ring is full leaves the rest of what the writer sent in its
// socket, and its receiver waits for room. A flush that ends as soon as the
// ring is empty hands those bytes to the next read as new input (an ended
// acquisition's samples at the front of the next one). Under the test clock
// the flush's own polls take no time, as on a machine that does not run the
// receiver for a while.
TEST_F(SocketChannel, FlushAlsoDiscardsWhatWaitsInTheSocketBehindAFullRing) {
  FillUntilTheSenderIsStuck();
  ASSERT_FALSE(HasFailure());
  mWriter->Reset();  // the writer's side of a flush: its unsent bytes go
  {
    VirtualClock clock;
    // Each virtual poll lets a millisecond pass for the receiver.
    clock.OnSleep([](uint64_t) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    EXPECT_EQ(CodeOf([&] { mReader->Flush(); }), 0u);
  }
  const auto fresh = Pattern(100, 18);
  ASSERT_EQ(mWriter->Write(fresh.data(), 100), 100u);
  EXPECT_EQ(ReadExactly(*mReader, 100), fresh) << "bytes sent before the flush were read after it";
}

// The sender takes up to 2 KiB from its ring and then sends them. A reset
// (the service's side of a flush) that comes while it holds such a chunk -
// here because the connection is full, on a loaded machine because the
// sender has not run since it took the chunk - drops the chunk's unsent rest
// with the ring. Sent after the reset, those bytes could come after the
// reader's flush had ended: an ended acquisition's samples read at the front
// of the next one, every frame after them shifted.
TEST_F(SocketChannel, ResetDropsTheRestOfTheChunkTheSenderHolds) {
  const auto stale = FillUntilTheSenderIsStuck();
  ASSERT_FALSE(HasFailure());
  const uint32_t handed = mWriter->ClientSpaceUsed();  // bytes given to the connection
  ASSERT_LT(handed + mWriter->BytesAvailable(), stale.size()) << "the sender holds no chunk";
  mWriter->Reset();
  // What went to the connection before the reset still comes (a reader's
  // flush takes it), and then only what was written after the reset.
  const auto before = ReadExactly(*mReader, handed);
  ASSERT_EQ(before.size(), handed);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), stale.begin()));
  const auto fresh = Pattern(100, 18);
  ASSERT_EQ(mWriter->Write(fresh.data(), 100), 100u);
  EXPECT_EQ(ReadExactly(*mReader, 100), fresh) << "part of a chunk taken before the reset was sent after it";
}

TEST_F(SocketChannel, ConnectAndDisconnectWaits) {
  EnableTraces();
  auto reader = MakeChannel(QEL_CHANNEL_ST_REPLY, QEL_SOCKET_ROLE_READER);
  auto writer = MakeChannel(QEL_CHANNEL_ST_REPLY, QEL_SOCKET_ROLE_WRITER);
  EXPECT_TRUE(writer->WaitClientConnect());  // a writer does not wait
  reader->Open();
  // The test clock is installed once the reader thread has traced its start
  // (it reads the clock for the entries' fine stamps).
  ASSERT_TRUE(WaitUntil([&] { return LogText().find("Waiting for server") != std::string::npos; }));
  {
    VirtualClock clock;
    EXPECT_FALSE(reader->WaitClientConnect());
    EXPECT_GE(clock.SleptMs(), 5000u);
  }
  EXPECT_NE(LogText().find("Wait timed out"), std::string::npos);
  writer->Open();
  ASSERT_TRUE(reader->WaitClientConnect());
  ASSERT_TRUE(WaitUntil([&] { return writer->IsConnected(); }));
  {
    VirtualClock clock;  // the writer keeps its connection
    EXPECT_EQ(CodeOf([&] { reader->UnWait(); }), 0x23200421u);
  }
  EXPECT_NE(LogText().find("Timeout waiting for disconnect."), std::string::npos);
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    writer->Close();
  });
  EXPECT_EQ(CodeOf([&] { reader->UnWait(); }), 0u);
  closer.join();
  EXPECT_EQ(CodeOf([&] { writer->UnWait(); }), 0u);  // a writer returns at once
}

TEST_F(SocketChannel, ArgumentAndStateErrors) {
  auto reader = MakeChannel(QEL_CHANNEL_MSG_REPLY, QEL_SOCKET_ROLE_READER);
  auto writer = MakeChannel(QEL_CHANNEL_MSG_REPLY, QEL_SOCKET_ROLE_WRITER);
  uint8_t buf[4] = {};
  EXPECT_EQ(CodeOf([&] { reader->Read(buf, 4); }), 0x23222450u);  // not open
  EXPECT_EQ(CodeOf([&] { reader->Read(nullptr, 4); }), 0x23200210u);
  EXPECT_EQ(CodeOf([&] { writer->Write(nullptr, 4); }), 0x23200210u);

  QelSocket badRole(QEL_CHANNEL_MSG_REPLY, QEL_CHANNEL_OWNER_SERVICE, 3, 512, 0, true);
  EXPECT_EQ(CodeOf([&] { badRole.Open(); }), 0x23201003u);
  EXPECT_NE(LogText().find("(?, H:-1) (TID:"), std::string::npos);
  EXPECT_NE(LogText().find("Invalid socket access code:  3 (0x00000003)"), std::string::npos);

  QelSocket unknown(3, QEL_CHANNEL_OWNER_SERVICE, QEL_SOCKET_ROLE_WRITER, 512, 0, true);
  EXPECT_EQ(unknown.PortLookup(), -1);
  EXPECT_EQ(CodeOf([&] { unknown.Open(); }), 0x23202410u);
  EXPECT_NE(LogText().find("   #<err-pipe-unknown> (S, H:-1)"), std::string::npos);
}

TEST_F(SocketChannel, ChannelFactsByIdAndPortBase) {
  struct Row {
    uint32_t id;
    const char* tag;
    int32_t offset;
    bool data, status, immediate, traced;
  };
  const Row rows[] = {
      {1, "#TD", 0, true, false, false, true},
      {2, "#FD", 1, true, false, false, false},
      {16, "#IMAGE", 2, false, false, true, false},
      {8, "#REG", 9, false, false, true, false},
      {32, "#MSG_REPLY", 10, false, false, true, true},
      {256, "#MSG_REQ", 11, false, false, true, true},
      {4097, "#ST_REPLY", 18, false, true, true, true},
      {4096, "#ST_REQ", 19, false, true, true, true},
      {3, "#<err-pipe-unknown>", -1, false, false, false, false},
  };
  const std::string saved = std::getenv("QEL_PORT_BASE");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.tag);
    QelSocket channel(row.id, QEL_CHANNEL_OWNER_SERVICE, QEL_SOCKET_ROLE_WRITER, 512, 0, true);
    EXPECT_STREQ(QelChannelTag(row.id), row.tag);
    EXPECT_EQ(channel.IsDataChannel(), row.data);
    EXPECT_EQ(channel.IsStatusChannel(), row.status);
    EXPECT_EQ(channel.IsStatusServer(), row.status);
    EXPECT_EQ(channel.ImmediateResponseRequired(), row.immediate);
    EXPECT_EQ(channel.PortLookup(), row.offset < 0 ? -1 : std::atoi(saved.c_str()) + row.offset);
    ::unsetenv("QEL_PORT_BASE");
    EXPECT_EQ(channel.PortLookup(), row.offset < 0 ? -1 : 21072 + row.offset);
    ::setenv("QEL_PORT_BASE", saved.c_str(), 1);
    ErrorSetLogProperties(QEL_LOG_PROPERTY_LEVEL, QEL_LOG_COMM);
    EXPECT_EQ(channel.IsMessageDisplayed(), row.traced);
    LogResetForTest();
    EXPECT_FALSE(channel.IsMessageDisplayed());
  }
  for (const char* bad : {"abc", "100", "65517", "23000x", ""}) {
    ::setenv("QEL_PORT_BASE", bad, 1);
    EXPECT_EQ(QelPortBase(), 21072) << bad;
  }
  ::setenv("QEL_PORT_BASE", "65516", 1);
  EXPECT_EQ(QelChannelPort(QEL_CHANNEL_ST_REQ), 65535);
  ::setenv("QEL_PORT_BASE", saved.c_str(), 1);
  EXPECT_NE(LogText().find("Invalid QEL_PORT_BASE ignored"), std::string::npos);

  QelSocket reader(QEL_CHANNEL_MSG_REQ, QEL_CHANNEL_OWNER_DLL, QEL_SOCKET_ROLE_READER, 512, 0, false);
  EXPECT_TRUE(reader.IsClient());
  EXPECT_FALSE(reader.IsServer());
  EXPECT_TRUE(reader.IsDllOwned());
  EXPECT_FALSE(reader.IsServiceOwned());
  EXPECT_FALSE(reader.IsEnabled());
  reader.SetEnabled(true);
  EXPECT_TRUE(reader.IsEnabled());
  EXPECT_FALSE(reader.IsOpen());
  EXPECT_EQ(reader.BytesFree(), 512);
  EXPECT_TRUE(reader.CanAcceptPacket());
  EXPECT_FALSE(reader.HalfFull());
}

TEST_F(SocketChannel, EntriesNameTheChannelSideHandleAndThread) {
  EnableTraces();
  OpenPair(QEL_CHANNEL_MSG_REQ);
  mReader.reset();
  mWriter.reset();
  const std::string log = LogText();
  const char* writerLines[] = {"Creating listener socket", "Listener created", "Server listening",
                               "Running server thread",    "Waiting for client", "Server accepts client",
                               "Issuing exit request",     "Joining main socket thread", "Exiting server thread",
                               "Sockets closed"};
  for (const char* text : writerLines) {
    EXPECT_TRUE(HasEntry(log, "#MSG_REQ", 'S', text))
        << text;
  }
  const char* readerLines[] = {"Creating client socket", "Client Socket created", "Running client thread",
                               "Waiting for server", "Client connected to server", "Exiting client thread"};
  for (const char* text : readerLines) {
    EXPECT_TRUE(HasEntry(log, "#MSG_REQ", 'C', text))
        << text;
  }
  // An untraced channel writes no trace.
  LogResetForTest();
  EnableTraces();
  OpenPair(QEL_CHANNEL_FD);
  mReader.reset();
  mWriter.reset();
  EXPECT_EQ(LogText().find("#FD"), std::string::npos);
}

TEST_F(SocketChannel, WriteGivenUpOnAStalledReaderNeverReachesIt) {
  OpenPair(QEL_CHANNEL_MSG_REPLY);
  auto clock = std::make_unique<VirtualClock>();  // the sent waits run on it
  // The reader's user takes nothing: its ring, both socket buffers and at
  // last the sender fill up, and one filler write waits for its send.
  const std::vector<uint8_t> filler(0x8000, 0x11);
  std::atomic<uint64_t> fillerWrites{0};
  std::atomic<bool> fillerDone{false};
  std::atomic<uint32_t> fillerResult{1};
  std::thread fill([&] {
    uint32_t r = 0;
    try {
      do {
        r = mWriter->Write(filler.data(), static_cast<uint32_t>(filler.size()));
        ++fillerWrites;
      } while (r == filler.size());
    } catch (QelErrorCode code) {
      r = code;
    }
    fillerResult = r;
    fillerDone = true;
  });
  std::optional<PendingWrite> late;
  struct ReleaseOnFailure {  // closing the writer releases the writes still waiting
    std::thread& filling;
    QelSocket& writer;
    ~ReleaseOnFailure() {
      if (!filling.joinable()) return;
      writer.Close();
      filling.join();
    }
  } release{fill, *mWriter};
  uint64_t seen = ~0ull;
  ASSERT_TRUE(WaitUntilSenderStuck(*mWriter, [&] {
    const uint64_t now = fillerWrites.load();
    const bool same = now == seen;
    seen = now;
    return same && !fillerDone && mReader->BytesFree() == 0;
  }));
  const int64_t queued = mWriter->BytesAvailable();
  const std::vector<uint8_t> reply(36, 0xEE);
  late.emplace(*mWriter, reply);
  ASSERT_TRUE(WaitUntil([&] { return mWriter->BytesAvailable() == queued + 36; }));

  clock->AdvanceMs(QEL_CHANNEL_SENT_WAIT_MS + 10);
  ASSERT_TRUE(WaitUntil([&] { return fillerDone && late->Done(); }));
  fill.join();
  EXPECT_EQ(fillerResult.load(), 0u);
  EXPECT_EQ(late->Result(), 0u);
  clock.reset();

  // The reader's user takes everything again; a new reply then follows
  // directly on what was sent, with nothing of the writes given up.
  std::atomic<bool> stop{false};
  std::atomic<size_t> given{0}, fresh{0}, foreign{0};
  std::atomic<bool> fillerAfterFresh{false};
  std::thread drain([&] {
    std::vector<uint8_t> buf(0x10000);
    while (!stop) {
      const int64_t available = mReader->BytesAvailable();
      if (available <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      const uint32_t got = mReader->Read(buf.data(), static_cast<uint32_t>(std::min<int64_t>(available, 0x10000)));
      for (uint32_t i = 0; i < got; ++i) {
        switch (buf[i]) {
          case 0x11:
            if (fresh > 0) fillerAfterFresh = true;
            break;
          case 0xEE:
            ++given;
            break;
          case 0x5A:
            ++fresh;
            break;
          default:
            ++foreign;
        }
      }
    }
  });
  const std::vector<uint8_t> next(36, 0x5A);
  EXPECT_TRUE(WaitUntil(
      [&] {
        try {
          return mWriter->Write(next.data(), 36) == 36;
        } catch (QelErrorCode) {
          return false;  // no reader yet: it takes what is queued for it, then connects again
        }
      },
      60000));
  EXPECT_TRUE(WaitUntil([&] { return fresh == 36; }, 30000));
  // Anything of the earlier writes would have come before the fresh bytes.
  stop = true;
  drain.join();
  EXPECT_EQ(given.load(), 0u) << "bytes of a write reported as not sent reached the reader";
  EXPECT_EQ(fresh.load(), 36u);
  EXPECT_FALSE(fillerAfterFresh.load());
  EXPECT_EQ(foreign.load(), 0u);
}

TEST_F(SocketChannel, ReaderWithAFullRingNoticesItsWriterLeaving) {
  // Readers with a ring of 4096 bytes; three rings are sent, so the rest
  // waits in the socket when the writer leaves. What the writer left is
  // still delivered, in order, except on the channels the library writes:
  // a request or a status word of a client that has gone is never served.
  struct Case {
    uint32_t id, owner, packetSize;
    bool delivered;
  };
  const Case cases[] = {
      {QEL_CHANNEL_FD, QEL_CHANNEL_OWNER_SERVICE, 1024, true},
      {QEL_CHANNEL_MSG_REQ, QEL_CHANNEL_OWNER_DLL, 0, false},
      {QEL_CHANNEL_ST_REQ, QEL_CHANNEL_OWNER_STATUS, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QelChannelTag(c.id));
    auto writer = MakeChannel(c.id, QEL_SOCKET_ROLE_WRITER);
    QelSocket reader(c.id, c.owner, QEL_SOCKET_ROLE_READER, 4096, c.packetSize, true);
    EXPECT_EQ(reader.DiscardsInputOfDepartedWriter(), !c.delivered);
    writer->Open();
    reader.Open();
    ASSERT_TRUE(reader.WaitClientConnect());
    ASSERT_TRUE(WaitUntil([&] { return writer->IsConnected(); }));
    const auto bytes = Pattern(12000, 12);
    for (size_t done = 0; done < bytes.size();) {  // within the writer's ring (512 bytes on 4096)
      const auto piece = static_cast<uint32_t>(std::min<size_t>(500, bytes.size() - done));
      ASSERT_TRUE(WaitUntil([&] { return writer->BytesFree() >= piece; }));
      ASSERT_EQ(writer->Write(bytes.data() + done, piece), piece);
      done += piece;
    }
    ASSERT_TRUE(WaitUntil([&] { return writer->BytesAvailable() == 0 && reader.BytesFree() == 0; }));
    writer->Close();
    EXPECT_EQ(CodeOf([&] { reader.UnWait(); }), 0u);
    EXPECT_FALSE(reader.IsConnected());
    if (c.delivered) {
      EXPECT_EQ(ReadExactly(reader, 12000), bytes);
    } else {
      // Dropped before the connection was marked ended.
      EXPECT_EQ(reader.BytesAvailable(), 0);
    }
    // The next writer's bytes come first and alone.
    writer->Open();
    ASSERT_TRUE(reader.WaitClientConnect());
    ASSERT_TRUE(WaitUntil([&] { return writer->IsConnected(); }));
    const auto fresh = Pattern(100, 13);
    ASSERT_EQ(writer->Write(fresh.data(), 100), 100u);
    EXPECT_EQ(ReadExactly(reader, 100), fresh);
    writer->Close();
    reader.Close();
  }
}

TEST_F(SocketChannel, FlushOnAReaderThatCannotMakeItsSocketYet) {
  // Every descriptor number below the limit set later is in use from here
  // on; the channels' descriptors all lie above it. Once the reader has lost
  // its connection it cannot make a new socket: a full descriptor table.
  const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  OpenPair(QEL_CHANNEL_REG);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(probe) + 1;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  mWriter->Close();
  const bool lost = WaitUntil([&] { return !mReader->IsConnected(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // its new socket has failed meanwhile
  const QelErrorCode flushed = CodeOf([&] { mReader->Flush(); });
  const bool stillOpen = mReader->IsOpen();
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ::close(probe);
  ASSERT_TRUE(lost);
  EXPECT_EQ(flushed, 0u) << "an open reader without its socket for a moment is not a closed one";
  EXPECT_TRUE(stillOpen);
  // With descriptors to be had again the reader recovers on its own.
  mWriter->Open();
  ASSERT_TRUE(mReader->WaitClientConnect());
  ASSERT_TRUE(WaitUntil([&] { return mWriter->IsConnected(); }));
  const auto bytes = Pattern(8, 14);
  EXPECT_EQ(mWriter->Write(bytes.data(), 8), 8u);
  EXPECT_EQ(ReadExactly(*mReader, 8), bytes);
}

// The number after "<text> " in the first log line holding text, and the
// second number of that entry when second is true.
uint32_t LoggedNumber(const std::string& log, const std::string& text, bool second = false) {
  size_t at = log.find(text);
  if (at == std::string::npos) return 0xFFFFFFFFu;
  at += text.size();
  if (second) at = log.find(", ", at) + 2;
  return static_cast<uint32_t>(std::strtoul(log.c_str() + at, nullptr, 10));
}

TEST_F(SocketChannel, SenderFailureTraceShowsTheErrnoOfTheFailedSend) {
  EnableTraces();
  // A traced channel with a ring large enough to fill the connection.
  QelSocket writer(QEL_CHANNEL_MSG_REPLY, QEL_CHANNEL_OWNER_SERVICE, QEL_SOCKET_ROLE_WRITER, 16 << 20, 0, true);
  writer.Open();
  RawReader raw(writer.Port(), 4096);
  ASSERT_TRUE(WaitUntil([&] { return writer.IsConnected(); }));
  const auto image = Pattern(12 << 20, 15);
  PendingWrite write(writer, image);
  ASSERT_TRUE(WaitUntilSenderStuck(writer, [&] { return !write.Done(); }));
  raw.Reset();  // the next send fails
  EXPECT_EQ(write.Result(), 0u);
  ASSERT_TRUE(WaitUntil([&] { return LogText().find("general exception") != std::string::npos; }));
  const std::string log = LogText();
  const uint32_t wsa = LoggedNumber(log, "Send fails with err: ");
  ASSERT_TRUE(wsa == static_cast<uint32_t>(QEL_WSAECONNRESET) || wsa == static_cast<uint32_t>(QelWsaFromErrno(EPIPE)))
      << log;
  EXPECT_EQ(LoggedNumber(log, "ServerThread. general exception: port, errno="), static_cast<uint32_t>(writer.Port()));
  EXPECT_EQ(LoggedNumber(log, "ServerThread. general exception: port, errno=", true),
            static_cast<uint32_t>(QelErrnoFromWsa(static_cast<int>(wsa))))
      << log;
}

TEST_F(SocketChannel, EachEndRefusesTheOtherEndsOperation) {
  OpenPair(QEL_CHANNEL_TD);
  mWriter->ReserveClientUsage(0x1800000);  // no credit: the bytes stay in the writer's ring
  const auto bytes = Pattern(100, 16);
  ASSERT_EQ(mWriter->Write(bytes.data(), 100), 100u);
  std::vector<uint8_t> got(100);
  {
    VirtualClock clock;
    EXPECT_EQ(CodeOf([&] { mWriter->Read(got.data(), 100); }), 0x23201003u);
    EXPECT_EQ(CodeOf([&] { mReader->Write(bytes.data(), 100); }), 0x23201003u);
    EXPECT_EQ(clock.SleptMs(), 0u);  // refused at once, without waiting for a reader
  }
  EXPECT_EQ(mWriter->BytesAvailable(), 100);
  EXPECT_EQ(mReader->BytesAvailable(), 0);
  const std::string log = LogText();
  EXPECT_TRUE(HasEntry(log, "#TD", 'S', "Invalid socket access code:  2 (0x00000002)")) << log;
  EXPECT_TRUE(HasEntry(log, "#TD", 'C', "Invalid socket access code:  1 (0x00000001)")) << log;
  mWriter->ReleaseClientUsage(0x1800000);
  EXPECT_EQ(ReadExactly(*mReader, 100), bytes);  // what the writer holds reaches its reader whole
}

// What is wrong with a QEL_PORT_BASE that is no port base, in words that
// name the variable, the value and the range; nothing for a base, for an
// empty value and without the variable.
TEST_F(SocketChannel, APortBaseThatIsNoneIsNamedWithItsValueAndTheRange) {
  const std::string saved = std::getenv("QEL_PORT_BASE");
  const auto problem = [](const char* value) {
    ::setenv("QEL_PORT_BASE", value, 1);
    return QelPortBaseProblem();
  };
  for (const char* bad : {"abc", "70000", "65530", "-5", "1023", "+22000", " 22000", "22000 ", "99999999999999999999"}) {
    EXPECT_EQ(problem(bad), "QEL_PORT_BASE is \"" + std::string(bad) +
                                "\", not a number from 1024 to 65516 (unset, the base is 21072)");
    EXPECT_EQ(QelPortBase(), 21072) << bad;
  }
  for (const char* good : {"", "1024", "22000", "65516"}) EXPECT_EQ(problem(good), "") << good;
  // A long value is cut, so that the words after it still fit a last-error text.
  EXPECT_EQ(problem(std::string(100, '7').c_str()),
            "QEL_PORT_BASE is \"" + std::string(40, '7') + "...\", not a number from 1024 to 65516 (unset, the base is "
            "21072)");
  ::unsetenv("QEL_PORT_BASE");
  EXPECT_EQ(QelPortBaseProblem(), "");
  ::setenv("QEL_PORT_BASE", saved.c_str(), 1);
}

TEST_F(SocketChannel, InvalidPortBaseIsReportedOnceNotAtEveryLookup) {
  static int run = 0;  // a value of its own on each run of the test program
  const std::string bad = "70000-" + std::to_string(++run);
  const std::string saved = std::getenv("QEL_PORT_BASE");
  ::setenv("QEL_PORT_BASE", bad.c_str(), 1);
  for (int open = 0; open < 3; ++open) {
    for (const QelChannelSpec& row : QelChannelTable()) {
      EXPECT_EQ(QelChannelPort(row.id), QEL_DEFAULT_PORT_BASE + row.portOffset);
    }
  }
  ::setenv("QEL_PORT_BASE", saved.c_str(), 1);
  EXPECT_EQ(CountOf(LogText(), "Invalid QEL_PORT_BASE ignored"), 1u);
  EXPECT_EQ(CountOf(LogText(), bad), 1u);
}


}  // namespace
