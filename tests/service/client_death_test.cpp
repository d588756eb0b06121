// A client that dies while the service writes to it: the stream parser
// routing samples, the worker answering a request. Nothing written for a
// client that has gone may fail the writer: a sample packet that came short
// fails the parser ("packet not consumed"), a reply that cannot be written
// fails the worker, and either sends the worker into its recovery (the
// service-error bit, the devices dropped and loaded again) on a service
// whose next client is about to connect.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "common/channel/channel_ids.h"
#include "common/channel/service_message.h"
#include "common/runtime/qel_time.h"
#include "common/runtime/status_bits.h"
#include "tests/device/reader_fixture.h"
#include "tests/support/thrown_code.h"
#include "tests/support/wait_until.h"

namespace {

constexpr int kLongWaitMs = 30000;
// The client's wait for a status answer: the service answers within a
// status pass (16 ms); a poll whose answer a death cut off ends soon.
constexpr uint32_t kPollReadTimeoutMs = 100;

// Small sample packets, so that the parser writes to the channel many times
// a millisecond and some write meets each moment of the drop.
constexpr size_t kSamplesPerPacket = 16;
constexpr size_t kStreamBytes = 64 << 10;

Bytes SampleStream() {
  Bytes stream;
  int32_t next = 0;
  while (stream.size() < kStreamBytes) {
    std::vector<int32_t> samples(kSamplesPerPacket);
    for (int32_t& s : samples) s = next++;
    const Bytes packet = Packet(QEL_PACKET_SAMPLES, Samples(samples));
    stream.insert(stream.end(), packet.begin(), packet.end());
  }
  return stream;
}

// How the client goes: which of its ends closes first, and how long after
// it the rest of the client goes.
struct Death {
  bool dataFirst;  // its data connection ends first (else its status link)
  int gapMs;
};

std::string Describe(const Death& d, int leadMs) {
  return std::string(d.dataFirst ? "data connection first" : "status link first") + ", the rest " +
         std::to_string(d.gapMs) + " ms later, " + std::to_string(leadMs) + " ms into the stream";
}

class ClientDeathTest : public ReaderTest {
 protected:
  // A trial lasts well below the client's keep-alive interval: the client
  // needs none, and its link ends only as the death says.
  void ConnectNewClient() {
    mClient = std::make_unique<FakeClient>();
    ASSERT_TRUE(mClient->Connect());
    ASSERT_TRUE(WaitUntil([&] { return mStatus.IsBitSet(QEL_STATUS_SVC_CONN); }, kLongWaitMs));
    mClient->Channels().SetReadTimeoutMs(kPollReadTimeoutMs);
  }

  static void Kill(FakeClient& client, const Death& death) {
    if (death.dataFirst) {
      client.Channels().Channel(QEL_CHANNEL_TD).Close();
    } else {
      client.Channels().CloseStatusChannels();
    }
    SleepMs(death.gapMs);
    client.Abandon();
  }
};

// The client's data connection ends and the service drops the client and
// closes its channels, in either order and with the gap between the two
// varied, so that the parser's writes meet the channel in every state of the
// drop: reader attached, reader gone with the channel still open, channel
// being closed, channel closed. Each sample packet is taken whole or, once
// there is no client for it, dropped as taken; a status answer cut off by
// the death is no service error.
TEST_F(ClientDeathTest, NoSampleComesShortWhenTheClientDiesMidStream) {
  // TD and FD: the parser routes samples and transformed frames, and a
  // short write on either channel would fail it.
  Start(2, 256, 1, 1);
  const Bytes stream = SampleStream();
  mClient->StopKeepAlive();
  mClient->Channels().SetReadTimeoutMs(kPollReadTimeoutMs);
  // The service drops a client within a status pass (16 ms) of the end of
  // its status link. The gaps put the channel's close before, during and
  // after the end of the data connection, and, with the data connection
  // ended first, before and after the parser's write looks again for a
  // reader (every 100 ms).
  const Death deaths[] = {
      {true, 0},  {true, 4},  {true, 20},  {true, 60},  {true, 95},  {true, 130},
      {false, 0}, {false, 3}, {false, 10}, {false, 25}, {false, 60}, {false, 120},
  };
  int trial = 0;
  for (const Death& death : deaths) {
    const int leadMs = 5 + (trial++ * 7) % 23;  // streaming before the client dies
    SCOPED_TRACE(Describe(death, leadMs));
    if (!mClient) ConnectNewClient();
    ASSERT_TRUE(mStatus.IsBitSet(QEL_STATUS_SVC_CONN));
    const uint32_t drops = mService->ClientDrops();

    std::atomic<bool> killed{false};
    std::thread killer([&] {
      SleepMs(leadMs);
      Kill(*mClient, death);
      killed.store(true);
    });
    // The client polls its status as it streams, so that answers too are
    // on their way when it dies. A poll cut off by the death ends within
    // the short read timeout; none starts once its channel is closed.
    std::thread poller([&] {
      const QelSocket& request = mClient->Channels().Channel(QEL_CHANNEL_ST_REQ);
      while (!killed.load() && request.IsOpen() && ThrownCode([&] { mClient->Ping(); }) == 0) {
      }
    });
    // The worker's part: the parser routes the stream until the client has
    // gone and been dropped; a blocked channel is cleared as the worker does
    // once it has room again.
    QelErrorCode failure = 0;
    const uint64_t start = GetTickCount64Ms();
    while (!(killed.load() && mService->ClientDrops() != drops)) {
      failure = ThrownCode([&] { Feed(stream); });
      if (failure != 0 || GetTickCount64Ms() - start > static_cast<uint64_t>(kLongWaitMs)) break;
      if (Blocked()) mReader->DataAvailable();
    }
    killer.join();
    poller.join();
    ASSERT_EQ(failure, 0u) << std::hex << "0x" << failure << std::dec << " in the parser\n" << Log();
    ASSERT_NE(mService->ClientDrops(), drops) << "the client was not dropped";
    ASSERT_FALSE(mStatus.IsBitSet(QEL_STATUS_SVC_ERROR)) << Log();
    mClient.reset();
  }
}

// The worker answers a request, or sends register values and images, after
// the client that asked has gone and been dropped: the reply goes nowhere,
// at once, and nothing fails.
TEST_F(ClientDeathTest, RepliesForAClientThatHasGoneAreDropped) {
  mClient->StopKeepAlive();
  const uint32_t drops = mService->ClientDrops();
  mClient->Abandon();
  ASSERT_TRUE(WaitUntil([&] { return mService->ClientDrops() != drops; }, kLongWaitMs));

  TQelServiceMessage reply = QelRequestMessage(QelMsg::REQUEST_VER, 7, 0, 0);
  reply.replyKind = QelMsg::REPLY_STRING;
  EXPECT_EQ(ThrownCode([&] { mService->WriteMessageResult(&reply); }), 0u);
  const Bytes payload(70000, 0x41);
  EXPECT_EQ(ThrownCode([&] { mService->WriteMessageData(payload.data(), static_cast<uint32_t>(payload.size())); }),
            0u);
  uint32_t written = 0;
  const Bytes value(8, 0x12);
  EXPECT_EQ(ThrownCode([&] { mService->WriteData(QEL_CHANNEL_REG, value.data(), 8, &written); }), 0u);
  EXPECT_EQ(written, 8u);
  EXPECT_EQ(ThrownCode([&] { mService->WriteImage(payload.data(), 4096, &written); }), 0u);
  EXPECT_EQ(written, 4096u);
  EXPECT_NE(Log().find("Result dropped, the client has gone. Message, result, seq = "), std::string::npos) << Log();
  EXPECT_FALSE(mStatus.IsBitSet(QEL_STATUS_SVC_ERROR));
}

}  // namespace
