/*
 * Builds device byte streams and drives them through a real stream parser to a connected client,
 * all on the test thread. The free functions encode packets, samples and register replies with the
 * low byte first. Start sets the registers and prepares the reader, Feed queues bytes in the
 * recording backend and has Parse fetch them, and Receive collects from the client's side what the
 * reader routed. Start belongs before the first Feed, since the reader takes its frame layout and
 * FFT size from the registers at that point.
 */
#include "tests/device/reader_fixture.h"

#include <sys/stat.h>

#include <chrono>
#include <sstream>

#include "common/channel/channel_ids.h"
#include "common/config/register_map.h"
#include "common/runtime/log.h"
#include "common/runtime/status_bits.h"
#include "tests/support/port_block.h"
#include "tests/support/wait_until.h"

namespace {

// An upper limit for the waits on the connection, on received data and in Pump. They end as soon
// as their condition holds, so only a failing test spends this time.
constexpr int kLongWaitMs = 30000;

}  // namespace

// The length counts 16-bit words, rounded up: a payload of 3 bytes gives 2 words and a packet of 8
// bytes, the last one a zero from the resize. The count shares its word with the extra bits, so a
// payload must stay within 2047 words to keep bits 11-15 free.
Bytes Packet(uint16_t code, const Bytes& payload, uint16_t extraBits) {
  const size_t words = (payload.size() + 1) / 2;
  const auto length = static_cast<uint16_t>(words | extraBits);
  Bytes packet = {static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(length),
                  static_cast<uint8_t>(length >> 8)};
  packet.insert(packet.end(), payload.begin(), payload.end());
  packet.resize(4 + 2 * words);
  return packet;
}

Bytes Samples(const std::vector<int32_t>& samples) {
  Bytes bytes;
  for (const int32_t s : samples) {
    // Shifting the unsigned value gives the two's complement bytes of negative samples: -2 becomes
    // FE FF FF FF.
    const auto u = static_cast<uint32_t>(s);
    bytes.insert(bytes.end(), {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
                               static_cast<uint8_t>(u >> 24)});
  }
  return bytes;
}

Bytes Words(const std::vector<uint16_t>& words) {
  Bytes bytes;
  for (const uint16_t w : words) bytes.insert(bytes.end(), {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)});
  return bytes;
}

// Carries the high four bits of the operation from bit 10 up and the index in the low byte, with
// bit 15 clear: operation 0x21 and index 5 give 0x0805.
uint16_t ReplyPrefix(uint32_t op, uint8_t index) { return static_cast<uint16_t>((op >> 4 & 0xF) << 10 | index); }

// Bit 15 marks a data word. It carries the low four bits of the operation and the byte's place, 0
// for the lowest: operation 0x21, place 2 and byte 0xAB give 0x86AB.
uint16_t ReplyData(uint32_t op, uint32_t place, uint8_t byte) {
  return static_cast<uint16_t>(0x8000 | (op & 0xF) << 10 | (place & 3) << 8 | byte);
}

// Each byte gets its own prefix, so a value takes eight words. For 0x12345678 the data words are
// 0x8478, 0x8556, 0x8634 and 0x8712.
std::vector<uint16_t> RegisterReply(uint8_t reg, uint32_t value) {
  std::vector<uint16_t> words;
  for (uint32_t place = 0; place < 4; ++place) {
    words.push_back(ReplyPrefix(0x21, reg));
    words.push_back(ReplyData(0x21, place, static_cast<uint8_t>(value >> (8 * place))));
  }
  return words;
}

Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

void ReaderTest::SetUp() {
  LogResetForTest();
  ErrorSetLogProperties(QEL_LOG_PROPERTY_LEVEL, QEL_LOG_STATUS);
  TestPortBase();
  // The raw dump's folder, which the install step makes.
  ASSERT_EQ(::mkdir(mRoot.Map("C:\\temp").c_str(), 0700), 0);
  QelFtSetBackendForTest(&mBackend);
  mService = std::make_unique<QelServiceDllInterface>(mStatus);
  mImaging = std::make_unique<QelImaging>(*mService, mLogs, mStatus, mCameras.Factory());
  mReader = std::make_unique<QelReader>(QelFtRecordingBackend::Handle(), Registers(), mStatus, mFt, *mService,
                                        mLogs, *mImaging);
  // A test that clears mConnect before this point runs without a client, and must not call Receive
  // or ChannelReport, which use it.
  if (!mConnect) return;
  mClient = std::make_unique<FakeClient>();
  ASSERT_TRUE(mClient->Connect());
  mClient->StartKeepAlive();
  // The service notices the connection on its own time; without this wait a test could feed data
  // before the service has a client.
  ASSERT_TRUE(WaitUntil([&] { return mStatus.IsBitSet(QEL_STATUS_SVC_CONN); }, kLongWaitMs));
}

// The reader and imaging go before the service they were built on. The backend pointer is cleared
// last because it refers to a member that ends with this fixture.
void ReaderTest::TearDown() {
  mReader.reset();
  mImaging.reset();
  mClient.reset();
  mService.reset();
  QelFtSetBackendForTest(nullptr);
}

void ReaderTest::Start(uint32_t mics, uint32_t blockSize, uint32_t td, uint32_t fd, uint32_t overlap) {
  Registers().RegisterSet(QEL_REG_NUM_MICS, mics);
  Registers().RegisterSet(QEL_REG_BLOCKSIZE, blockSize);
  Registers().RegisterSet(QEL_REG_TD_EN, td);
  Registers().RegisterSet(QEL_REG_FD_EN, fd);
  Registers().RegisterSet(QEL_REG_FFT_OVERLAP, overlap);
  mReader->PreStart();
}

// Chunks ignore packet borders, so a small chunk splits headers and payloads: 10000 bytes at the
// default size arrive as 4096, 4096 and 1808. The chunk must not be 0, or the loop would never
// advance.
void ReaderTest::Feed(const Bytes& bytes, size_t chunk) {
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    const size_t n = std::min(chunk, bytes.size() - at);
    mBackend.AddReceived(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                               bytes.begin() + static_cast<std::ptrdiff_t>(at + n)));
    Parse();
  }
}

void ReaderTest::Parse() {
  uint32_t before = 0;
  // The first fetch must run unconditionally, as new bytes still wait in the backend and the raw
  // ring may be empty. An incomplete packet left in the ring ends the loop because the count stops
  // changing.
  do {
    before = mReader->RawBytesStored();
    mReader->FetchNewData(QelReader::kRawBytes);
  } while (mReader->RawBytesStored() != before && mReader->RawBytesStored() != 0);
}

void ReaderTest::Pump() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLongWaitMs);
  while (mReader->DataAvailable()) {
    if (std::chrono::steady_clock::now() > end) {
      // FAIL returns from Pump only; the calling test goes on after it.
      FAIL() << "the worker's loop still finds 1000 bytes to parse after " << kLongWaitMs << " ms\n"
             << ChannelReport(QEL_CHANNEL_TD);
    }
    mReader->ProcessData();
  }
}

Bytes ReaderTest::Receive(uint32_t channel, size_t n) {
  Bytes bytes(n);
  size_t got = 0;
  const bool complete = WaitUntil(
      [&] {
        // Asks only for what is still missing, so bytes beyond n stay queued for the next call and
        // a test can read frame by frame.
        got += mClient->ReadDataChannel(channel, bytes.data() + got, static_cast<uint32_t>(n - got), 1, true);
        return got == n;
      },
      kLongWaitMs);
  EXPECT_TRUE(complete) << "channel " << channel << ": " << got << " of " << n << " bytes\n" << ChannelReport(channel);
  // After a timeout the result shrinks to what really came, so a comparison in the test does not
  // see made-up zeros.
  bytes.resize(got);
  return bytes;
}

// One buffer's worth leaves as credit, and the rest of the total stays in the ring, leaving left -
// 1 bytes free: 999 for a left of 1000.
void ReaderTest::FillChannel(uint32_t channel, uint32_t left) {
  // The channel sends at most its credit (one buffer's worth) to a client
  // that reads nothing; past that, what is written stays in its ring.
  const uint64_t total = 2 * uint64_t{QEL_DATA_CHANNEL_BYTES} - left + 1;
  const Bytes filler(1 << 20, 0x5A);
  uint64_t sent = 0;
  while (sent < total) {
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(filler.size(), total - sent));
    // A write may take fewer bytes than offered, so progress follows what was written and the rest
    // is offered again.
    uint32_t written = 0;
    mService->WriteData(channel, filler.data(), n, &written);
    sent += written;
  }
}

std::string ReaderTest::Log() const { return ReadFileText(mRoot.LogFile()); }

std::string ReaderTest::ChannelReport(uint32_t channel) {
  std::ostringstream report;
  const QelSocket& reader = mClient->Channels().Channel(channel);
  report << "service: connected " << mStatus.IsBitSet(QEL_STATUS_SVC_CONN) << ", clients dropped "
         << mService->ClientDrops() << ", blocked " << Blocked() << ", bytes queued "
         << QEL_DATA_CHANNEL_BYTES - mService->BytesFree(channel) << "\nclient: connected " << reader.IsConnected()
         << ", connections " << reader.ConnectionCount() << ", bytes unread " << reader.BytesAvailable()
         << "\nparser: raw bytes unparsed " << mReader->RawBytesStored() << "\nlog:\n";
  std::istringstream log(Log());
  for (std::string line; std::getline(log, line);) {
    // The shortened "rror" matches both "Error" and "error".
    if (line.find("CONNECTED") != std::string::npos || line.find("BLOCKED") != std::string::npos ||
        line.find("rror") != std::string::npos || line.find("fail") != std::string::npos) {
      report << line << "\n";
    }
  }
  return report.str();
}

bool ReaderTest::Blocked() const { return mStatus.IsBitSet(QEL_STATUS_BLOCKED); }
