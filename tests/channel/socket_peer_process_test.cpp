// A channel whose peer process is killed: the process must neither die of
// SIGPIPE nor hang a thread, and the channel must serve the next peer.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/channel/channel_test_support.h"

extern char** environ;

using namespace channel_test;
using Clock = std::chrono::steady_clock;

namespace {

// A channel_peer child with its stdout on a pipe.
class Peer {
 public:
  explicit Peer(std::vector<std::string> args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    args.insert(args.begin(), QEL_CHANNEL_PEER_PATH);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&mPid, QEL_CHANNEL_PEER_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    mOut = fds[0];
    if (rc != 0) throw std::runtime_error("spawn");
  }
  ~Peer() {
    Kill();
    ::close(mOut);
  }
  // True once the child printed the line (within the limit).
  bool WaitForLine(const std::string& line, int limitMs = 15000) {
    const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
    while (mText.find(line + "\n") == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{mOut, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
      char buf[256];
      const ssize_t n = ::read(mOut, buf, sizeof buf);
      if (n <= 0) return false;
      mText.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  void Kill() {
    if (mPid <= 0) return;
    ::kill(mPid, SIGKILL);
    int status = 0;
    ::waitpid(mPid, &status, 0);
    mPid = -1;
  }

 private:
  pid_t mPid = -1;
  int mOut = -1;
  std::string mText;
};

class PeerProcess : public ChannelTest {};

TEST_F(PeerProcess, KilledReaderNeitherKillsNorHangsTheWriter) {
  for (const uint32_t id : {uint32_t{QEL_CHANNEL_TD}, uint32_t{QEL_CHANNEL_MSG_REPLY}}) {
    SCOPED_TRACE(id);
    auto writer = MakeChannel(id, QEL_SOCKET_ROLE_WRITER);
    writer->Open();
    Peer peer({"reader", std::to_string(id)});
    // A stream that keeps the sender busy, as the service writes frames or
    // replies while its client dies.
    std::atomic<bool> stop{false};
    std::atomic<int> noReader{0};
    std::thread stream([&] {
      std::vector<uint8_t> piece(4000, 0x5A);
      while (!stop) {
        if (writer->BytesFree() < 4000) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        try {
          writer->Write(piece.data(), 4000);
        } catch (QelErrorCode code) {
          if (code == 0x23250408u) ++noReader;
        }
        writer->ReleaseClientUsage(4000);  // the reader's credit comes back at once
      }
    });
    ASSERT_TRUE(peer.WaitForLine("attached"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    peer.Kill();
    // The writer notices, goes back to waiting for a reader, and its users
    // get the no-reader code instead of hanging.
    EXPECT_TRUE(WaitUntil([&] { return noReader > 0; }, 15000));
    stop = true;
    stream.join();
    EXPECT_FALSE(writer->IsConnected());

    // The next reader gets only what is written for it.
    auto reader = MakeChannel(id, QEL_SOCKET_ROLE_READER);
    reader->Open();
    ASSERT_TRUE(reader->WaitClientConnect());
    ASSERT_TRUE(WaitUntil([&] { return writer->IsConnected(); }));
    const uint8_t fresh[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(writer->Write(fresh, 5), 5u);
    std::vector<uint8_t> got(5);
    ASSERT_TRUE(WaitUntil([&] { return reader->BytesAvailable() >= 5; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(reader->BytesAvailable(), 5);
    reader->Read(got.data(), 5);
    EXPECT_EQ(got, std::vector<uint8_t>(fresh, fresh + 5));
  }
}

TEST_F(PeerProcess, ReaderReconnectsToTheNextWriterProcess) {
  auto reader = MakeChannel(QEL_CHANNEL_MSG_REQ, QEL_SOCKET_ROLE_READER);
  reader->Open();
  for (const std::string text : {"first", "second"}) {
    Peer peer({"writer", std::to_string(QEL_CHANNEL_MSG_REQ), text});
    ASSERT_TRUE(peer.WaitForLine("sent"));
    std::vector<char> got(text.size());
    EXPECT_EQ(reader->Read(got.data(), static_cast<uint32_t>(got.size())), text.size());
    EXPECT_EQ(std::string(got.begin(), got.end()), text);
    peer.Kill();
    EXPECT_TRUE(WaitUntil([&] { return !reader->IsConnected(); }));
  }
}

}  // namespace
