// Every send and every recv that the channels make moves at most 2048 bytes,
// also under load: frames far larger than that, written faster than the
// reader takes them, with the sender woken per write or once per pass of
// held writes. This program stands in for the C library's send and recv
// (the channel code is linked into it, so its calls bind here) and records
// the size of each call before making it as a system call.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/channel/channel_ids.h"
#include "common/channel/socket_channel.h"
#include "tests/channel/channel_test_support.h"

namespace {

std::atomic<uint64_t> gSends{0}, gRecvs{0};
std::atomic<size_t> gLargestSend{0}, gLargestRecv{0};
std::atomic<uint64_t> gEmptyCalls{0};

void Note(std::atomic<uint64_t>& calls, std::atomic<size_t>& largest, size_t n) {
  ++calls;
  if (n == 0) ++gEmptyCalls;
  size_t seen = largest.load();
  while (n > seen && !largest.compare_exchange_weak(seen, n)) {
  }
}

}  // namespace

extern "C" ssize_t send(int fd, const void* buf, size_t n, int flags) {
  Note(gSends, gLargestSend, n);
  return ::syscall(SYS_sendto, fd, buf, n, flags, nullptr, 0);
}

extern "C" ssize_t recv(int fd, void* buf, size_t n, int flags) {
  Note(gRecvs, gLargestRecv, n);
  return ::syscall(SYS_recvfrom, fd, buf, n, flags, nullptr, nullptr);
}

namespace {

using namespace channel_test;

class SocketCallSize : public ChannelTest {};

// n bytes of the stream that starts at 0, at `at`.
void Fill(std::vector<uint8_t>& piece, uint64_t at, size_t n) {
  for (size_t i = 0; i < n; ++i) piece[i] = static_cast<uint8_t>((at + i) % 251);
}

TEST_F(SocketCallSize, DataChannelsMoveFramesInCallsOfAtMost2048Bytes) {
  const struct {
    const char* name;
    uint32_t piece;
    bool held;  // QueueHeld and one WakeSender per pass, as the stream parser hands over
  } cases[] = {
      {"FD frames of block 2048, woken per write", 512 * 1024, false},
      {"sample packets, woken once per pass", 4092, true},
      {"FD frames of block 256, woken once per pass", 65536, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto writer = MakeChannel(QEL_CHANNEL_FD, QEL_SOCKET_ROLE_WRITER);
    auto reader = MakeChannel(QEL_CHANNEL_FD, QEL_SOCKET_ROLE_READER);
    writer->Open();
    reader->Open();
    ASSERT_TRUE(reader->WaitClientConnect());
    ASSERT_TRUE(WaitUntil([&] { return writer->IsConnected(); }));
    const uint64_t sends0 = gSends.load(), recvs0 = gRecvs.load();

    // More than the 24 MiB credit: the reader must return it on the way.
    constexpr uint64_t kTotal = 40u << 20;
    std::atomic<bool> mismatch{false};
    std::atomic<bool> writerStopped{false};
    std::atomic<uint64_t> got{0};
    std::thread user([&] {
      std::vector<uint8_t> buffer(1u << 20);
      uint64_t unreported = 0;
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (got < kTotal && !writerStopped && std::chrono::steady_clock::now() < end) {
        const uint32_t n = reader->Read(buffer.data(), static_cast<uint32_t>(buffer.size()));
        for (uint32_t i = 0; i < n; ++i) {
          if (buffer[i] != static_cast<uint8_t>((got + i) % 251)) mismatch = true;
        }
        got += n;
        unreported += n;
        if (unreported * 100 / 0x1800000 > 24) {
          writer->ReleaseClientUsage(static_cast<uint32_t>(unreported));
          unreported = 0;
        }
        if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    // The writer waits for room in its ring, which only the sender makes: a
    // sender that is never woken for the bytes makes none. Such a wait ends
    // after kStallLimit without room and fails the case.
    constexpr auto kStallLimit = std::chrono::seconds(10);
    std::vector<uint8_t> piece(c.piece);
    uint64_t put = 0;
    int inPass = 0;
    std::string failure;
    auto lastRoom = std::chrono::steady_clock::now();
    while (put < kTotal) {
      const auto n = static_cast<uint32_t>(std::min<uint64_t>(c.piece, kTotal - put));
      if (writer->BytesFree() < n) {
        if (std::chrono::steady_clock::now() - lastRoom > kStallLimit) {
          failure = "the sender took nothing from its ring for 10 s: " + std::to_string(put) + " of " +
                    std::to_string(kTotal) + " bytes put, " + std::to_string(got.load()) + " read, " +
                    std::to_string(writer->BytesAvailable()) + " queued";
          break;
        }
        if (c.held) writer->WakeSender();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      lastRoom = std::chrono::steady_clock::now();
      Fill(piece, put, n);
      const uint32_t taken = c.held ? writer->QueueHeld(piece.data(), n) : writer->Write(piece.data(), n);
      if (taken != n) {
        failure = "the ring took " + std::to_string(taken) + " of " + std::to_string(n) + " bytes with room for them";
        break;
      }
      put += n;
      if (c.held && ++inPass == 16) {
        writer->WakeSender();
        inPass = 0;
      }
    }
    if (c.held) writer->WakeSender();
    writerStopped = !failure.empty();
    user.join();
    ASSERT_EQ(failure, "");
    EXPECT_EQ(got.load(), kTotal) << "the reader's 60 s passed";
    EXPECT_FALSE(mismatch) << "bytes out of order or changed";
    // At least one call per 2048 bytes each way.
    EXPECT_GE(gSends.load() - sends0, kTotal / 2048);
    EXPECT_GE(gRecvs.load() - recvs0, kTotal / 2048);
  }
  EXPECT_LE(gLargestSend.load(), 2048u);
  EXPECT_LE(gLargestRecv.load(), 2048u);
  EXPECT_EQ(gEmptyCalls.load(), 0u);
}

TEST_F(SocketCallSize, ReplyPayloadsOfManyKilobytesGoInCallsOfAtMost2048Bytes) {
  auto writer = MakeChannel(QEL_CHANNEL_MSG_REPLY, QEL_SOCKET_ROLE_WRITER);
  auto reader = MakeChannel(QEL_CHANNEL_MSG_REPLY, QEL_SOCKET_ROLE_READER);
  writer->Open();
  reader->Open();
  ASSERT_TRUE(reader->WaitClientConnect());
  ASSERT_TRUE(WaitUntil([&] { return writer->IsConnected(); }));
  std::vector<uint8_t> piece(32768);
  Fill(piece, 0, piece.size());
  std::thread user([&] {
    std::vector<uint8_t> got(piece.size());
    EXPECT_EQ(reader->Read(got.data(), static_cast<uint32_t>(got.size())), got.size());
    EXPECT_EQ(got, piece);
  });
  // An immediate channel: returns once every byte was handed to a send.
  EXPECT_EQ(writer->Write(piece.data(), static_cast<uint32_t>(piece.size())), piece.size());
  user.join();
  EXPECT_LE(gLargestSend.load(), 2048u);
  EXPECT_LE(gLargestRecv.load(), 2048u);
}

}  // namespace
