// A channel whose peer process is killed: the process must neither die of
// SIGPIPE nor hang a thread, and the channel must serve the next peer.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/channel/channel_test_support.h"
#include "tests/support/child_process.h"

using namespace channel_test;

namespace {

// A channel_peer child.
class Peer : public ChildProcess {
 public:
  explicit Peer(std::vector<std::string> args) : ChildProcess(QEL_CHANNEL_PEER_PATH, std::move(args)) {}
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
    // A connection the killed reader had queued may still be taken and
    // found dead; then the writer waits for a reader.
    EXPECT_TRUE(WaitUntil([&] { return !writer->IsConnected(); }));

    // The next reader gets only what is written for it.
    auto reader = MakeChannel(id, QEL_SOCKET_ROLE_READER);
    reader->Open();
    ASSERT_TRUE(reader->WaitClientConnect());
    ASSERT_TRUE(WaitUntil([&] { return writer->IsConnected(); }));
    const uint8_t fresh[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(writer->Write(fresh, 5), 5u);
    // Anything left from the killed reader's stream would come first.
    std::vector<uint8_t> got(5);
    ASSERT_TRUE(WaitUntil([&] { return reader->BytesAvailable() >= 5; }));
    reader->Read(got.data(), 5);
    EXPECT_EQ(got, std::vector<uint8_t>(fresh, fresh + 5));
    EXPECT_TRUE(WaitUntil([&] { return writer->BytesAvailable() == 0; }));
    EXPECT_EQ(reader->BytesAvailable(), 0);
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
