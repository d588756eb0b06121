// The link's requests, replies and data reads against the fake service on
// real channels.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/channel/channel_ids.h"
#include "common/runtime/last_error.h"
#include "common/runtime/status_bits.h"
#include "tests/api/link_fixture.h"
#include "tests/api/link_promises.h"
#include "tests/api/waiting_thread_clock.h"
#include "tests/support/thrown_code.h"
#include "tests/support/wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;

// The cast drops the fraction of a millisecond, so a measured time can read up to 1 ms short but
// is not rounded up.
long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Least significant byte first, the order of the length word ahead of an image: 1000 (0x3E8)
// becomes E8 03 00 00.
std::vector<uint8_t> LengthWord(uint32_t n) {
  return {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
          static_cast<uint8_t>(n >> 24)};
}

// Byte i is seed + 13 * i modulo 256: seed 0xEE gives EE, FB, 08. As 13 is odd, the values repeat
// only after 256 bytes, so data shifted by a few bytes does not compare equal.
std::vector<uint8_t> Pattern(uint32_t n, uint8_t seed) {
  std::vector<uint8_t> bytes(n);
  for (uint32_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13);
  return bytes;
}

// The two vectors must be different objects: insert may not take its range from the vector it
// grows.
void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& from) { to.insert(to.end(), from.begin(), from.end()); }

}  // namespace

using LinkTest = LinkFixture;

// ---------------------------------------------------------------------------
// Sequence numbers and error words

TEST_F(LinkTest, SequenceStartsAtOneAndRepliesToOtherRequestsFail) {
  Connect();
  link->WriteRegister(136, 1);
  // The number is read from the request the fake logged, not from the link's own counter; at()
  // throws if no write was logged.
  ASSERT_EQ(RequestsOf(QelMsg::REG_WRITE).at(0).record.seq, 1u);

  struct Case {
    const char* what;
    FakeReply reply;
    QelErrorCode expected;
  };
  // A default FakeReply answers with the request's own number; each of these replies changes just
  // what its case is about.
  FakeReply zero;
  zero.seq = 0;
  // 1 is the number of the write above, which has already been answered.
  FakeReply earlier;
  earlier.seq = 1;
  // Both the number and the error word are bad here. The error word is expected to come out, so
  // the link has to look at it before it compares sequence numbers.
  FakeReply errorWins;
  errorWins.seq = 0;
  errorWins.error = 0x2320031A;
  const Case cases[] = {{"sequence 0", zero, QEL_ERR_REPLY_SEQUENCE},
                        {"an earlier request's number", earlier, QEL_ERR_REPLY_SEQUENCE},
                        {"error word with a wrong number", errorWins, 0x2320031A}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A script stays in force for its code until another one replaces it, hence the reset to a
    // default reply after the loop.
    service->Script(QelMsg::REG_WRITE, c.reply);
    EXPECT_EQ(ThrownCode([&] { link->WriteRegister(136, 2); }), c.expected);
  }
  // This is the error of the last case in the table; a case added behind it changes the value
  // expected here.
  EXPECT_EQ(LastErrorComplete(), 0x2320031Au);
  // A good reply afterwards: nothing of the failures stays behind.
  service->Script(QelMsg::REG_WRITE, FakeReply{});
  EXPECT_EQ(ThrownCode([&] { link->WriteRegister(136, 3); }), 0u);
  // Failed requests use up their numbers too: one first write, three failed ones and the good one
  // make 5.
  EXPECT_EQ(link->Sequence(), 5u);
}

// ---------------------------------------------------------------------------
// Reply waits

TEST_F(LinkTest, EachSenderWaitsWithItsClass) {
  Connect();
  struct Case {
    const char* what;
    uint32_t code;
    // The operation takes the link as a parameter, so the table's lambdas need no capture.
    std::function<void(QelDllServiceInterface&)> op;
    uint32_t expected;
  };
  // The message code alone does not decide the wait: REG_WRITE waits long for register 164 and
  // short for 136, POWER long for state 1 and short for 0. The control command waits short only
  // while the status shows QEL_STATUS_QEL, which this test leaves as the fake starts with it.
  const std::vector<Case> cases = {
      {"camera register write", QelMsg::REG_WRITE, [](auto& l) { l.WriteRegister(164, 1); }, QEL_REPLY_LONG_WAIT_MS},
      {"other register write", QelMsg::REG_WRITE, [](auto& l) { l.WriteRegister(136, 1); }, QEL_REPLY_WAIT_MS},
      {"power on", QelMsg::POWER, [](auto& l) { l.SetPowerState("", 1); }, QEL_REPLY_LONG_WAIT_MS},
      {"power off", QelMsg::POWER, [](auto& l) { l.SetPowerState("", 0); }, QEL_REPLY_WAIT_MS},
      {"flash erase", QelMsg::FLASH_ERASE, [](auto& l) { l.FlashEraseSubsector(0, 1); }, QEL_REPLY_LONG_WAIT_MS},
      {"rescan", QelMsg::RESCAN, [](auto& l) { l.RequestRescan(); }, QEL_REPLY_LONG_WAIT_MS},
      {"status first, configuration loaded", QelMsg::CTL_WRITE, [](auto& l) { l.SendControlCommand(1); },
       QEL_REPLY_WAIT_MS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fake holds its reply until the link shows the expected time-out, or for 5 s at most.
    // With a wrong time-out the helper returns the value actually seen, so the failure message
    // names it.
    EXPECT_EQ(TimeoutOfTheWait(c.code, c.expected, [&] { c.op(*link); }), c.expected);
    // Checked after each case, as a long wait left in place would also lengthen the waits of later
    // requests.
    EXPECT_EQ(link->ReadTimeoutMs(), QEL_REPLY_WAIT_MS);
  }
  const auto power = RequestsOf(QelMsg::POWER);
  // The table sends POWER twice, on before off, so index 0 is the power-on request. Asserted first
  // because the lines below index into the list.
  ASSERT_EQ(power.size(), 2u);
  EXPECT_EQ(power[0].record.param1, 1u);
  // param2 is the length of the serial number sent as payload: 0 for the empty string, with no
  // terminating zero.
  EXPECT_EQ(power[0].record.param2, 0u);
  EXPECT_TRUE(power[0].payload.empty());
}

// The control command makes a status exchange of its own before it chooses its wait, and the
// choice follows the QEL_STATUS_QEL bit: long while it is clear, short once it is set.
TEST_F(LinkTest, StatusFirstExchangesStatusAndWaitsLongUntilTheConfigurationIsLoaded) {
  Connect();
  service->ClearStatusBits(QEL_STATUS_QEL);
  Refresh();
  // Taken after Refresh, so that the exchange made there does not count as the command's.
  const uint64_t before = link->Monitor().Exchanges();
  EXPECT_EQ(TimeoutOfTheWait(QelMsg::CTL_WRITE, QEL_REPLY_LONG_WAIT_MS, [&] { link->SendControlCommand(1); }),
            QEL_REPLY_LONG_WAIT_MS);
  // Greater, not one more: the monitor's timer asks for exchanges as well, and one of them may
  // fall in between.
  EXPECT_GT(link->Monitor().Exchanges(), before);
  service->SetStatusBits(QEL_STATUS_QEL);
  Refresh();
  EXPECT_EQ(TimeoutOfTheWait(QelMsg::CTL_WRITE, QEL_REPLY_WAIT_MS, [&] { link->SendControlCommand(1); }),
            QEL_REPLY_WAIT_MS);
  EXPECT_EQ(link->ReadTimeoutMs(), QEL_REPLY_WAIT_MS);
}

// A request without a reply fails after two reads of the read time-out. Its reply may still arrive
// later and meet another request, whose number it does not carry.
TEST_F(LinkTest, MissingReplyFailsAfterTwoReadsAndALateReplyCostsAtMostTheNextRequest) {
  Connect();
  FakeReply mute;
  mute.noReply = true;
  service->Script(QelMsg::REG_WRITE, mute);
  const auto start = Clock::now();
  EXPECT_EQ(ThrownCode([&] { link->WriteRegister(136, 1); }), QEL_ERR_RESPONSE_TIMEOUT);
  const long long elapsed = MsSince(start);
  // Two reads of 1000 ms make 2000 ms; 100 ms are left as margin. There is no upper bound because
  // this is wall time, which a loaded machine stretches; the next test holds the upper bound.
  EXPECT_GE(elapsed, 1900);
  EXPECT_EQ(link->ReadTimeoutMs(), QEL_REPLY_WAIT_MS);

  // A reply 2.5 s late, to a request with the short wait (no status
  // exchange first, so the reply is late however slow the machine).
  FakeReply late;
  // 2500 ms lies beyond the 2000 ms of the two reads, so the caller has already failed when the
  // reply is sent.
  late.delayMs = 2500;
  service->Script(QelMsg::REG_WRITE, late);
  EXPECT_EQ(ThrownCode([&] { link->WriteRegister(136, 1); }), QEL_ERR_RESPONSE_TIMEOUT);
  service->Script(QelMsg::REG_WRITE, FakeReply{});
  // The late reply may meet one of these three writes or none, depending on timing, so one failure
  // is allowed. A second one would mean that replies stay shifted by one request.
  int failures = 0;
  for (int i = 0; i < 3; ++i) failures += ThrownCode([&] { link->WriteRegister(136, 2); }) != 0;
  EXPECT_LE(failures, 1);
  EXPECT_EQ(ThrownCode([&] { link->WriteRegister(136, 3); }), 0u);
}

// How long a missing reply keeps the caller: the two reads of the read
// time-out and no more, measured on the waiting thread's own clock, which
// counts the link's waits and nothing a loaded machine adds; the slack is
// for the 1 ms polls of the reads themselves.
TEST_F(LinkTest, MissingReplyFailsAfterTwiceTheReadTimeOutOfItsWait) {
  Connect();
  FakeReply mute;
  mute.noReply = true;
  service->Script(QelMsg::REG_WRITE, mute);
  // Added once to the whole wait: the short case must end within 2000 to 2020 ms, the long one
  // within 30000 to 30020 ms.
  constexpr long long kPollSlackMs = 20;
  struct Case {
    const char* what;
    uint32_t reg;
    long long readMs;
  };
  // The short wait once more after the long one: the read time-out that a
  // wait sets back is the short one too.
  const Case cases[] = {{"short wait", 136, kReplyReadMs},
                        {"long wait (camera register)", 164, kLongReplyReadMs},
                        {"short wait after a long one", 136, kReplyReadMs}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared outside the block below so that the results outlive the clock, which covers the one
    // call alone.
    QelErrorCode code = 0;
    long long waited = 0;
    {
      WaitingThreadClock clock;
      code = ThrownCode([&] { link->WriteRegister(c.reg, 1); });
      waited = static_cast<long long>(clock.ElapsedMs());
    }
    EXPECT_EQ(code, QEL_ERR_RESPONSE_TIMEOUT);
    EXPECT_GE(waited, 2 * c.readMs);
    EXPECT_LE(waited, 2 * c.readMs + kPollSlackMs);
    // The long case must set the time-out back as well, or the short case behind it would take
    // 30000 ms.
    EXPECT_EQ(link->ReadTimeoutMs(), kReplyReadMs);
  }
}

// ---------------------------------------------------------------------------
// Senders and their payloads

TEST_F(LinkTest, SendersCarryTheirParametersAndPayloads) {
  Connect();
  // Three calls, one request: the link starts with device 0 and sends only when the number
  // changes.
  link->SetActiveDevice(0);
  link->SetActiveDevice(1);
  link->SetActiveDevice(1);
  EXPECT_EQ(RequestsOf(QelMsg::SET_DEVICE).size(), 1u);
  EXPECT_EQ(link->ActiveDevice(), 1u);

  // The lengths on both sides of the limit: a field has 256 bytes, so 255 characters and their
  // zero just fit, while 256 characters leave no room for the zero.
  const std::string s255(255, 'a');
  const std::string s256(256, 'b');
  link->InitializeQel(s255, s256, "c");
  const auto init = RequestsOf(QelMsg::QEL_INIT);
  ASSERT_EQ(init.size(), 1u);
  const std::vector<uint8_t>& p = init[0].payload;
  ASSERT_EQ(p.size(), QEL_INIT_PAYLOAD_BYTES);
  EXPECT_EQ(std::string(p.begin(), p.begin() + 255), s255);
  EXPECT_EQ(p[255], 0);
  // The string that does not fit is left out whole, not cut to 255 characters: its field, bytes
  // 256 to 511, is all zero.
  EXPECT_TRUE(std::all_of(p.begin() + 256, p.begin() + 512, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(p[512], 'c');

  const std::string xml = "<Config>\r\n</Config>\r\n";
  link->UpdateConfig(xml);
  const auto config = RequestsOf(QelMsg::UPDATE_CONFIG);
  ASSERT_EQ(config.size(), 1u);
  // 21 bytes: the text goes out with its CR LF pairs unchanged and without a terminating zero.
  EXPECT_EQ(config[0].record.param1, xml.size());
  EXPECT_EQ(std::string(config[0].payload.begin(), config[0].payload.end()), xml);

  const float window[3] = {0.25f, 0.5f, 1.0f};
  link->SetFftCustomWindow(window, 3);
  const auto fft = RequestsOf(QelMsg::FFT_WINDOW);
  ASSERT_EQ(fft.size(), 1u);
  // The size is asserted before memcmp, which would otherwise read past a shorter payload.
  ASSERT_EQ(fft[0].payload.size(), sizeof window);
  EXPECT_EQ(std::memcmp(fft[0].payload.data(), window, sizeof window), 0);

  link->SetPowerState("SER1", 1);
  const auto power = RequestsOf(QelMsg::POWER);
  ASSERT_EQ(power.size(), 1u);
  EXPECT_EQ(power[0].record.param2, 4u);
  EXPECT_EQ(std::string(power[0].payload.begin(), power[0].payload.end()), "SER1");

  EXPECT_EQ(link->RequestFtdiSn(0), "FAKE0001");
  link->ActivateDevices();
  EXPECT_TRUE(link->IsHandleOpen());
}

TEST_F(LinkTest, TextRepliesAreCutAtTheirZeroAndBounded) {
  Connect();
  // The reply's result announces the length of the text that follows; 0 is a valid empty text, not
  // an error.
  FakeReply empty;
  empty.result = 0;
  FakeReply noZero;
  noZero.text = "abc";
  noZero.result = 3;
  // One byte over the limit: the announced length alone must lead to the refusal, as no text is
  // set here.
  FakeReply huge;
  huge.result = QEL_MAX_TEXT_REPLY_BYTES + 1;
  // 100 bytes are announced and none is set. The length is within the limit, so the failure comes
  // from the payload read and has a different code.
  FakeReply shortPayload;
  shortPayload.result = 100;

  service->Script(QelMsg::REQUEST_CONFIG, empty);
  EXPECT_EQ(link->RequestConfig(), "");
  service->Script(QelMsg::REQUEST_CONFIG, noZero);
  EXPECT_EQ(link->RequestConfig(), "abc");
  service->Script(QelMsg::REQUEST_CONFIG, huge);
  EXPECT_EQ(ThrownCode([&] { link->RequestConfig(); }), QEL_ERR_TEXT_TOO_LONG);
  // A service that announces more than it sends: two empty reads end it.
  service->Script(QelMsg::REQUEST_CONFIG, shortPayload);
  EXPECT_EQ(ThrownCode([&] { link->RequestConfig(); }), QEL_ERR_PAYLOAD_TIMEOUT);
}

// ---------------------------------------------------------------------------
// Register and flash reads on channel 8

TEST_F(LinkTest, RegisterReadsDropLeftoversAndCheckTheirLength) {
  Connect();
  // The fake keeps the value, and the register read further down must give it back.
  link->WriteRegister(5, 77);
  // A reply that left bytes on channel 8 behind (a register read that timed
  // out): they must not be taken for the next value.
  FakeReply leftover;
  // The request for the hardware revision serves only to get 8 stray bytes onto the register
  // channel.
  leftover.dataChannel = QEL_CHANNEL_REG;
  leftover.data = Pattern(8, 0xEE);
  service->Script(QelMsg::HW_REV, leftover);
  link->RequestHwInfoCode(0);
  // The stray bytes must have arrived before the read starts; otherwise the link could find
  // nothing to drop and meet them later as the value.
  ASSERT_TRUE(WaitUntil([&] { return link->Channels().BytesAvailable(QEL_CHANNEL_REG) == 8; }));

  uint32_t value = 0, valid = 0;
  EXPECT_EQ(link->ReadSingleRegister(5, &value, &valid), 1u);
  EXPECT_EQ(value, 77u);

  // 100 bytes are fewer than a subsector, and the link must report that instead of handing out a
  // partly filled buffer.
  FakeReply shortFlash;
  shortFlash.dataChannel = QEL_CHANNEL_REG;
  shortFlash.data = Pattern(100, 1);
  service->Script(QelMsg::FLASH_READ, shortFlash);
  std::vector<uint8_t> subsector(QEL_FLASH_SUBSECTOR_BYTES);
  EXPECT_EQ(ThrownCode([&] { link->FlashReadSubsector(0, subsector.data(), 1); }), QEL_ERR_FLASH_SUBSECTOR_SHORT);
}

// ---------------------------------------------------------------------------
// Images on channel 16

TEST_F(LinkTest, ImageOverTheBufferDiscardsExactlyItsBytes) {
  Connect();
  // 1000 bytes against a buffer of 500: the image is intact but too large for the caller.
  const auto big = Pattern(1000, 1);
  const auto small = Pattern(10, 7);
  FakeReply two;
  two.result = 1;
  two.dataChannel = QEL_CHANNEL_IMAGE;
  // Each image follows its own length word, so the channel carries 4 + 1000 + 4 + 10 = 1018 bytes.
  Append(two.data, LengthWord(1000));
  Append(two.data, big);
  Append(two.data, LengthWord(10));
  Append(two.data, small);
  service->Script(QelMsg::REQUEST_IMAGE, two);

  std::vector<uint8_t> buffer(500);
  uint32_t read = 0;
  EXPECT_EQ(ThrownCode([&] { link->ReadImageAsync(buffer.data(), 500, &read); }), QEL_ERR_IMAGE_LENGTH);
  EXPECT_EQ(read, 0u);
  // The second image comes out whole only if the failed read dropped exactly 1000 bytes; one more
  // or less and the next length word would be read from the wrong place.
  link->ReadImageSync(buffer.data(), 500, &read);
  ASSERT_EQ(read, 10u);
  EXPECT_TRUE(std::equal(small.begin(), small.end(), buffer.begin()));
}

TEST_F(LinkTest, ImageLengthWordIsReadWholeAndLargeColourImagesPass) {
  Connect();
  // The length word arrives in two parts, 100 ms apart.
  const auto small = Pattern(1000, 5);
  FakeReply split;
  split.result = 1;
  split.dataChannel = QEL_CHANNEL_IMAGE;
  const auto word = LengthWord(1000);
  // E8 03 goes first, 00 00 and the image follow later. The link has to wait for all four bytes
  // before it uses the length.
  split.data.assign(word.begin(), word.begin() + 2);
  split.lateData.assign(word.begin() + 2, word.end());
  Append(split.lateData, small);
  split.lateDelayMs = 100;
  service->Script(QelMsg::REQUEST_IMAGE, split);
  std::vector<uint8_t> buffer(1000);
  uint32_t read = 0;
  link->ReadImageAsync(buffer.data(), 1000, &read);
  ASSERT_EQ(read, 1000u);
  EXPECT_TRUE(buffer == small);

  // 2592 x 1944 x 3 bytes, more than the old fixed limit of 0xE10000.
  const uint32_t colour = 2592u * 1944u * 3u;
  // 15116544 bytes, against 14745600 for 0xE10000.
  const auto image = Pattern(colour, 3);
  FakeReply large;
  large.result = 1;
  large.dataChannel = QEL_CHANNEL_IMAGE;
  large.data = LengthWord(colour);
  Append(large.data, image);
  service->Script(QelMsg::REQUEST_IMAGE, large);
  // The buffer grows to the exact image size, so the comparison below covers every byte; the two
  // later reads use it too.
  buffer.assign(colour, 0);
  link->ReadImageAsync(buffer.data(), colour, &read);
  ASSERT_EQ(read, colour);
  EXPECT_TRUE(buffer == image);

  // A length beyond what channel 16 can hold is corrupt: the channel is emptied.
  FakeReply corrupt;
  corrupt.result = 1;
  corrupt.dataChannel = QEL_CHANNEL_IMAGE;
  // With a length like this the end of the image cannot be known, so there is no count of bytes to
  // skip, unlike an image that is merely larger than the caller's buffer.
  corrupt.data = LengthWord(QEL_MAX_IMAGE_BYTES + 1);
  Append(corrupt.data, Pattern(64, 9));
  service->Script(QelMsg::REQUEST_IMAGE, corrupt);
  EXPECT_EQ(ThrownCode([&] { link->ReadImageAsync(buffer.data(), colour, &read); }), QEL_ERR_IMAGE_LENGTH);
  EXPECT_EQ(link->Channels().BytesAvailable(QEL_CHANNEL_IMAGE), 0);

  // A result of 0 means there is no image: the read gives 0 bytes and does not throw.
  FakeReply none;
  none.result = 0;
  service->Script(QelMsg::REQUEST_IMAGE, none);
  link->ReadImageAsync(buffer.data(), colour, &read);
  EXPECT_EQ(read, 0u);
}

// ---------------------------------------------------------------------------
// Data channels and credit

TEST_F(LinkTest, DataReadsKeepToWhatIsStoredAndStarted) {
  Connect();
  ASSERT_EQ(service->FillChannel(QEL_CHANNEL_TD, 1000), 1000u);
  // FillChannel's return does not mean that the bytes have reached the link, so the test waits for
  // them.
  ASSERT_TRUE(WaitUntil([&] { return link->BytesAvailable(QEL_CHANNEL_TD) == 1000; }));
  std::vector<uint8_t> buffer(4096);
  uint32_t read = 0;
  // Data is already stored, yet the read throws as long as the link's status lacks
  // QEL_STATUS_API_IO.
  EXPECT_EQ(ThrownCode([&] { link->ReadChannel(QEL_CHANNEL_TD, buffer.data(), 4096, &read, 64); }),
            QEL_ERR_DATA_OVERFLOW);
  service->SetStatusBits(QEL_STATUS_API_IO);
  Refresh();
  link->ReadChannel(QEL_CHANNEL_TD, buffer.data(), 4096, &read, 64);
  // The last argument is a block size: 1000 stored bytes hold 15 whole blocks of 64, which is 960.
  // The other 40 stay, and the sum shows that the failed read took nothing.
  EXPECT_EQ(read, 960u);
  EXPECT_EQ(link->BytesAvailable(QEL_CHANNEL_TD), 40u);

  EXPECT_EQ(ThrownCode([&] { link->BytesAvailable(3); }), QEL_ERR_NOT_DATA_CHANNEL);
  EXPECT_EQ(ThrownCode([&] { link->ServiceBytesAvailable(3); }), QEL_ERR_NOT_DATA_CHANNEL);
}

// Bytes read count as used client space until a USAGE request returns them as credit. That happens
// for 30 % of the buffer but not for 20 %.
TEST_F(LinkTest, CreditIsReturnedAboveAQuarterAtTheReportTick) {
  Connect();
  service->SetStatusBits(QEL_STATUS_API_IO);
  Refresh();
  const uint32_t capacity = QEL_DATA_CHANNEL_BYTES;
  // Dividing first keeps the product within 32 bits; the result can fall slightly below 30 %.
  const uint32_t thirty = capacity / 100 * 30;
  ASSERT_EQ(service->FillChannel(QEL_CHANNEL_TD, thirty), thirty);
  ASSERT_TRUE(WaitUntil([&] { return link->BytesAvailable(QEL_CHANNEL_TD) == thirty; }));
  std::vector<uint8_t> buffer(thirty);
  uint32_t read = 0;
  link->ReadDataChannel(QEL_CHANNEL_TD, buffer.data(), thirty, &read, 0, false);
  ASSERT_EQ(read, thirty);
  // The report falls due at most 2000 ms after the last one.
  ASSERT_TRUE(WaitUntil(
      [&] {
        // A read of 0 bytes takes no data but still runs the link's usage check.
        link->ReadDataChannel(QEL_CHANNEL_TD, buffer.data(), 0, &read, 0, false);
        return !RequestsOf(QelMsg::USAGE).empty();
      },
      5000));
  const auto usage = RequestsOf(QelMsg::USAGE);
  ASSERT_EQ(usage.size(), 1u);
  EXPECT_EQ(usage[0].record.param1, QEL_CHANNEL_TD);
  // The whole consumption is returned in one request, not just the part above a quarter.
  EXPECT_EQ(usage[0].record.param2, thirty);
  EXPECT_EQ(link->Channels().ClientSpaceUsed(QEL_CHANNEL_TD), 0u);

  // 20 % used: nothing is returned, and the interval grows back to 2000.
  link->ResetUpdateCheck(60);
  // 60 % is above a half, so the interval halves from 2000 to 1000. This gives the growth below
  // something to show.
  ASSERT_EQ(link->UsageIntervalMs(), 1000u);
  const uint32_t twenty = capacity / 100 * 20;
  ASSERT_EQ(service->FillChannel(QEL_CHANNEL_TD, twenty), twenty);
  ASSERT_TRUE(WaitUntil([&] { return link->BytesAvailable(QEL_CHANNEL_TD) == twenty; }));
  link->ReadDataChannel(QEL_CHANNEL_TD, buffer.data(), twenty, &read, 0, false);
  ASSERT_TRUE(WaitUntil(
      [&] {
        link->ReadDataChannel(QEL_CHANNEL_TD, buffer.data(), 0, &read, 0, false);
        // The interval doubles at the next report tick, so reaching 2000 proves that the tick has
        // passed and the missing USAGE request is no matter of timing.
        return link->UsageIntervalMs() == 2000;
      },
      5000));
  EXPECT_EQ(RequestsOf(QelMsg::USAGE).size(), 1u);
  EXPECT_EQ(link->Channels().ClientSpaceUsed(QEL_CHANNEL_TD), twenty);
}

// Compared with the test before, no time may pass between the read and the check; a wait here
// would let the report tick return the credit and hide a delay.
TEST_F(LinkTest, CreditAboveAQuarterIsReturnedByTheNextReadWithoutWaitingForTheTick) {
  Connect();
  service->SetStatusBits(QEL_STATUS_API_IO);
  Refresh();
  const uint32_t capacity = QEL_DATA_CHANNEL_BYTES;
  // The first report tick is 2000 ms away; at full rate with overlap the FD
  // channel's whole credit lasts 0.38 s, so the read must not wait for it.
  for (const uint32_t channel : {QEL_CHANNEL_TD, QEL_CHANNEL_FD}) {
    SCOPED_TRACE(channel);
    // 26 % is just above the limit of a quarter.
    const uint32_t part = capacity / 100 * 26;
    ASSERT_EQ(service->FillChannel(channel, part), part);
    ASSERT_TRUE(WaitUntil([&] { return link->BytesAvailable(channel) == part; }));
    std::vector<uint8_t> buffer(part);
    uint32_t read = 0;
    // Counted anew in each pass, as the first channel's request stays in the fake's log.
    const size_t before = RequestsOf(QelMsg::USAGE).size();
    link->ReadDataChannel(channel, buffer.data(), part, &read, 0, false);
    ASSERT_EQ(read, part);
    link->ReadDataChannel(channel, buffer.data(), 0, &read, 0, false);
    const auto usage = RequestsOf(QelMsg::USAGE);
    ASSERT_EQ(usage.size(), before + 1);
    EXPECT_EQ(usage.back().record.param1, channel);
    EXPECT_EQ(usage.back().record.param2, part);
    EXPECT_EQ(link->Channels().ClientSpaceUsed(channel), 0u);
  }
}

// The service's flush resets its ends of the service channels: credit back
// to the whole buffer, nothing counted as sent. The library's ends follow:
// consumption not yet returned, returned after the flush on top of the full
// credit, would let the service send more than the library's buffer holds,
// and the rest would wait in the sockets behind a full buffer, where the
// next flush cannot count on it having arrived.
TEST_F(LinkTest, InputFlushLeavesTheCreditWhereTheServicesFlushPutsIt) {
  Connect();
  service->SetStatusBits(QEL_STATUS_API_IO);
  Refresh();
  const uint32_t twenty = QEL_DATA_CHANNEL_BYTES / 100 * 20;  // below a quarter: kept, not yet returned
  ASSERT_EQ(service->FillChannel(QEL_CHANNEL_TD, twenty), twenty);
  ASSERT_TRUE(WaitUntil([&] { return link->BytesAvailable(QEL_CHANNEL_TD) == twenty; }));
  std::vector<uint8_t> buffer(twenty);
  uint32_t read = 0;
  link->ReadDataChannel(QEL_CHANNEL_TD, buffer.data(), twenty, &read, 0, false);
  ASSERT_EQ(read, twenty);
  // Without unreturned consumption at this point the checks after the flush would hold trivially.
  ASSERT_EQ(link->Channels().ClientSpaceUsed(QEL_CHANNEL_TD), twenty);
  link->FlushInput();
  EXPECT_EQ(link->Channels().ClientSpaceUsed(QEL_CHANNEL_TD), 0u);
  EXPECT_EQ(link->Channels().ClientSpaceAvail(QEL_CHANNEL_TD), QEL_DATA_CHANNEL_BYTES);
  // The flush sets the credit back on the library's side alone; a USAGE request would return the
  // same bytes twice.
  EXPECT_TRUE(RequestsOf(QelMsg::USAGE).empty());
}

// Above 50 % the interval halves, below 25 % it doubles, and from 25 to 50 % it stays. Each step
// starts from the interval the step before left, so the order of the table matters: 125 halves to
// 62 and is raised to 100, 1600 doubles to 3200 and is cut to 2000.
TEST_F(LinkTest, ReportIntervalHalvesDownTo100AndDoublesUpTo2000) {
  Connect();
  const std::pair<uint32_t, uint64_t> steps[] = {{51, 1000}, {90, 500}, {51, 250}, {51, 125}, {51, 100},
                                                 {50, 100},  {25, 100}, {24, 200}, {0, 400},  {10, 800},
                                                 {20, 1600}, {0, 2000}, {0, 2000}};
  for (const auto& [percent, interval] : steps) {
    SCOPED_TRACE(percent);
    link->ResetUpdateCheck(percent);
    EXPECT_EQ(link->UsageIntervalMs(), interval);
  }
}

// ---------------------------------------------------------------------------
// Figures from the device status words

TEST_F(LinkTest, ServiceBytesComeFromTheStatusBlock) {
  Connect();
  // Beyond the client's credit the bytes wait in the service's buffer.
  const uint64_t extra = 3 * 65536 + 1000;
  // The client's credit covers QEL_DATA_CHANNEL_BYTES; the remaining 197608 bytes stay with the
  // service.
  ASSERT_EQ(service->FillChannel(QEL_CHANNEL_TD, QEL_DATA_CHANNEL_BYTES + extra, 30000),
            QEL_DATA_CHANNEL_BYTES + extra);
  ASSERT_TRUE(WaitUntil([&] { return link->BytesAvailable(QEL_CHANNEL_TD) == QEL_DATA_CHANNEL_BYTES; }, 30000));
  const uint16_t block[16] = {};
  service->SetDeviceBlock(block);
  // The figure comes in steps of 65536 bytes, rounded down: 197608 gives 3 steps, 196608. The
  // shift binds tighter than the comparison.
  ASSERT_TRUE(WaitUntil([&] { return link->ServiceBytesAvailable(QEL_CHANNEL_TD) == 3u << 16; }));
  EXPECT_EQ(link->ServiceBytesAvailable(QEL_CHANNEL_FD), 0u);

  service->SetStatusBits(QEL_STATUS_BLOCKED);
  Refresh();
  // With QEL_STATUS_BLOCKED set, the link reports the service's buffer as full, whatever the
  // status block says.
  EXPECT_EQ(link->ServiceBytesAvailable(QEL_CHANNEL_TD), QEL_SERVICE_CHANNEL_BYTES);
}

TEST(LinkMemoryFigure, WeightsAndAveragesOfLibraryAndService) {
  struct Case {
    bool td, fd;
    uint32_t libTd, libFd, svcTd, svcFd, fifo;
    uint32_t figure, largest;
  };
  // Only channels switched on count: (40 + 60) / 2 = 50 for one, (40 + 20 + 60 + 40) / 4 = 40 for
  // both, 0 for none. The fifo stays out of the average but can be the largest: 1 stands for it, 4
  // for svcTd and 5 for libFd. On a tie at 30 the fifo wins, and 0 means that nothing is in use.
  const Case cases[] = {
      {true, false, 40, 0, 60, 0, 0, 50, 4},   {true, true, 40, 20, 60, 40, 0, 40, 4},
      {false, true, 0, 80, 0, 20, 0, 50, 5},   {false, false, 90, 90, 90, 90, 95, 0, 1},
      {true, true, 0, 0, 0, 0, 0, 0, 0},       {true, true, 30, 30, 30, 30, 30, 30, 1},
  };
  for (const Case& c : cases) {
    // No row expects 99, so a call that leaves the value unwritten fails, also in the row that
    // expects 0.
    uint32_t largest = 99;
    EXPECT_EQ(QelMemoryUseFigure(c.td, c.fd, c.libTd, c.libFd, c.svcTd, c.svcFd, c.fifo, &largest), c.figure);
    EXPECT_EQ(largest, c.largest);
  }
}

TEST_F(LinkTest, RoundTripTestTakesTheTestBytes) {
  Connect();
  link->RunTest(1, 2);
  EXPECT_EQ(RequestsOf(QelMsg::TEST).size(), 1u);
  // The test bytes must be gone from the channel afterwards, or the next data read would take them
  // for measured data.
  EXPECT_EQ(link->BytesAvailable(QEL_CHANNEL_TD), 0u);
}
