// The worker in-process under the service manager with a simulated device on
// USB (real time), and a client on real channels of the test's port block:
// the device is found, powered, tested and loaded, the main loop serves the
// client's requests and streams the device's frames, and it recovers from a
// broken stream and from the device leaving USB.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/channel/channel_ids.h"
#include "common/channel/service_message.h"
#include "common/config/register_map.h"
#include "common/runtime/log.h"
#include "common/runtime/qel_time.h"
#include "common/runtime/qel_version.h"
#include "common/runtime/status_bits.h"
#include "platform/scm/scm.h"
#include "service/flash/flash_block_header.h"
#include "service/host/request_payload.h"
#include "service/host/service_handler.h"
#include "service/host/service_thread.h"
#include "sim/sim_ft_backend.h"
#include "tests/host/worker_service_fixture.h"
#include "tests/service/scm_fixture.h"
#include "tests/sim/sim_host.h"
#include "tests/support/port_block.h"
#include "tests/support/temp_root.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kReady = QEL_STATUS_USB | QEL_STATUS_ORV | QEL_STATUS_POWER | QEL_STATUS_QEL;

// The real clock, with every sleep the service's threads ask for noted:
// what the worker's pacing asks for, whatever the machine's load makes of it.
class SleepRecorder {
 public:
  SleepRecorder() {
    mHook.ctx = this;
    mHook.now = [](void*) {
      timespec ts{};
      clock_gettime(CLOCK_MONOTONIC, &ts);
      return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
    };
    mHook.sleep = [](void* ctx, int ms) {
      auto* self = static_cast<SleepRecorder*>(ctx);
      {
        std::lock_guard<std::mutex> lock(self->mLock);
        self->mLongest = std::max(self->mLongest, ms);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };
  }
  // Installed only while the service runs: it ends before the recorder.
  ~SleepRecorder() { TimeSetClockHook(nullptr); }
  void Install() { TimeSetClockHook(&mHook); }
  // The longest sleep asked for since the last call.
  int TakeLongest() {
    std::lock_guard<std::mutex> lock(mLock);
    return std::exchange(mLongest, 0);
  }

 private:
  QelClockHook mHook{};
  std::mutex mLock;
  int mLongest = 0;
};

class WorkerDeviceTest : public WorkerServiceTest {
 protected:
  void SetUp() override {
    WorkerServiceTest::SetUp();
    QelFtSetBackendForTest(&mBus);
  }

  // Puts the device on USB, starts the service and connects the client.
  // The device has a webcam, so that the service's cameras use the
  // simulated ones rather than probing the machine's video devices.
  void Start(QelSimDeviceConfig device = {}) {
    device.camera = true;
    mBus.AddDevice(device);
    ASSERT_NO_FATAL_FAILURE(StartService());
  }

  // The status word of a fresh status answer.
  uint32_t Word() { return mLink.Ping(); }
  // A device pass (power, test, configuration load) takes seconds in real
  // time: up to 90 s on a loaded machine.
  bool AwaitWord(uint32_t mask, uint32_t value) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < end) {
      if ((Word() & mask) == value) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  TQelServiceMessage Expect(uint32_t code, uint32_t param1, uint32_t param2, QelErrorCode error,
                            std::span<const uint8_t> payload = {}) {
    const uint32_t seq = mLink.Send(code, param1, param2, payload);
    const std::optional<TQelServiceMessage> reply = mLink.Reply();
    EXPECT_TRUE(reply.has_value()) << code;
    if (!reply) return {};
    EXPECT_EQ(reply->seq, seq) << code;
    EXPECT_EQ(reply->errorCode, error) << "code " << code << " param1 " << param1;
    return *reply;
  }
  // A register as the service answers REG_READ: {value, valid} on channel 8.
  std::pair<uint32_t, uint32_t> ReadRegister(uint32_t reg) {
    Expect(QelMsg::REG_READ, reg, 0, 0);
    const std::vector<uint8_t> bytes = mLink.ReadChannel(QEL_CHANNEL_REG, QEL_REG_READ_REPLY_BYTES);
    std::pair<uint32_t, uint32_t> out{0xDEADBEEF, 0};
    if (bytes.size() == QEL_REG_READ_REPLY_BYTES) {
      std::memcpy(&out.first, bytes.data(), 4);
      std::memcpy(&out.second, bytes.data() + 4, 4);
    }
    return out;
  }
  // Opens the device, starts acquisition and checks that whole ramp frames
  // follow each other on the TD channel; then stops.
  void ExpectFramesStream(size_t frames) {
    const auto [mics, micsValid] = ReadRegister(QEL_REG_NUM_MICS);
    const auto [block, blockValid] = ReadRegister(QEL_REG_BLOCKSIZE);
    ASSERT_TRUE(micsValid && blockValid);
    ASSERT_GT(mics * block, 0u);
    // Frames of an earlier acquisition are not part of this one.
    Expect(QelMsg::FLUSH, 0, 0, 0);
    mLink.Discard(QEL_CHANNEL_TD);
    Expect(QelMsg::CTL_WRITE, QelMsg::CTL_START_INPUT, 0, 0);
    const uint32_t frameBytes = mics * block * 4;
    const std::vector<uint8_t> bytes = mLink.ReadChannel(QEL_CHANNEL_TD, static_cast<uint32_t>(frames) * frameBytes);
    ASSERT_EQ(bytes.size(), frames * frameBytes) << "frames did not come";
    std::vector<int32_t> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), bytes.size());
    const std::vector<uint64_t> indices = SimRampFrames(samples, mics, block);
    ASSERT_EQ(indices.size(), frames);
    for (size_t i = 1; i < indices.size(); ++i) EXPECT_EQ(indices[i], indices[i - 1] + 1);
    Expect(QelMsg::CTL_WRITE, QelMsg::CTL_STOP_INPUT, 0, 0);
    Expect(QelMsg::FLUSH, 0, 0, 0);
  }

  // Starts the service, opens the ready device and lets data flow.
  void StartStreaming() {
    Start();
    ASSERT_TRUE(AwaitWord(kReady, kReady)) << Log();
    Expect(QelMsg::OPEN, 0, 0, 0);
    Expect(QelMsg::CTL_WRITE, QelMsg::CTL_START_INPUT, 0, 0);
    ASSERT_EQ(mLink.ReadChannel(QEL_CHANNEL_TD, 4096).size(), 4096u);
  }

  QelSimFtBackend mBus;
};

TEST_F(WorkerDeviceTest, FindsPowersLoadsAndStreamsTheDevice) {
  Start();
  ASSERT_TRUE(AwaitWord(kReady, kReady)) << Log();
  EXPECT_TRUE(mBus.Device(0).Powered());
  for (const char* line : {"USB connected", "QEL available", "QEL configuration loaded"}) {
    EXPECT_EQ(LogCount(line), 1u) << line << "\n" << Log();
  }
  Expect(QelMsg::OPEN, 0, 0, 0);
  ASSERT_TRUE(AwaitWord(QEL_STATUS_OPEN, QEL_STATUS_OPEN));
  ExpectFramesStream(20);
  Expect(QelMsg::CLOSE, 0, 0, 0);
  EXPECT_EQ(Word() & (QEL_STATUS_OPEN | QEL_STATUS_SVC_ERROR), 0u);
}

TEST_F(WorkerDeviceTest, AnErasedFlashKeepsTheDeviceOpenAndWaiting) {
  QelSimDeviceConfig device;
  device.flashMain = "builtin:erased";
  Start(device);
  ASSERT_TRUE(WaitUntil([&] { return LogCount("QEL not configured.") > 0; })) << Log();
  constexpr uint32_t kFound = QEL_STATUS_USB | QEL_STATUS_ORV | QEL_STATUS_POWER;
  EXPECT_EQ(Word() & (kFound | QEL_STATUS_QEL), kFound);
  // Still waiting, with the wait's requests served: the device stays
  // powered and is not dropped by the next test passes.
  const TQelServiceMessage version = Expect(QelMsg::REQUEST_VER, 0, 0, 0);
  EXPECT_EQ(version.result, QEL_BUILD_VERSION);
  Expect(QelMsg::HW_REV, 0, 0, 0);
  // A register beyond the image is refused, and that is all: no recovery,
  // so the waiting device is neither dropped nor switched off and on.
  const TQelServiceMessage refused = Expect(QelMsg::REG_WRITE, 394, 100, QEL_ERR_REGISTER_NUMBER);
  EXPECT_EQ(refused.systemStatus & QEL_STATUS_SVC_ERROR, 0u);
  const size_t words = mLink.StatusWords().size();
  ASSERT_TRUE(WaitUntil([&] { return mLink.StatusWords().size() >= words + 30; }));  // several test passes
  EXPECT_EQ(ErrorAnswers(), 0u);
  EXPECT_EQ(Word() & kFound, kFound);
  EXPECT_TRUE(mBus.Device(0).Powered());
  EXPECT_EQ(LogCount("USB connected"), 1u) << Log();
  EXPECT_EQ(LogCount("QEL not configured."), 1u) << "repeated failures are shown once\n" << Log();
}

TEST_F(WorkerDeviceTest, ReadyStateRequestsAreServedWithTheirSideDataFirst) {
  Start();
  ASSERT_TRUE(AwaitWord(kReady, kReady)) << Log();
  QelSimDevice& device = mBus.Device(0);
  // The service's configuration text, sent back as settings later.
  const TQelServiceMessage config = Expect(QelMsg::REQUEST_CONFIG, 0, 0, 0);
  ASSERT_EQ(config.replyKind, QelMsg::REPLY_STRING);
  const std::string configText = mLink.ReadText(config.result);
  ASSERT_NE(configText.find("<VersionInfo>"), std::string::npos);
  Bytes pattern(QEL_FLASH_SUBSECTOR_BYTES);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 13 + 5);
  const auto flash = [&](uint32_t address) {
    return [&device, address] { return device.FlashBytes(200, address, QEL_FLASH_SUBSECTOR_BYTES); };
  };
  const auto bytes = [](Bytes b) { return [b] { return b; }; };
  const std::string name = "C:\\temp\\td.bin";
  const Bytes nameBytes(name.begin(), name.end());
  // A relative name would be created in the service's working folder, a
  // folder's name would become a file "_01" in that folder.
  const std::string relative = "logs/td.bin";
  const Bytes relativeBytes(relative.begin(), relative.end());
  const std::string folder = "C:\\temp\\";
  const Bytes folderBytes(folder.begin(), folder.end());
  const Bytes configBytes(configText.begin(), configText.end() - 1);

  struct Row {
    const char* what;
    uint32_t code, param1, param2;
    Bytes payload;
    QelErrorCode error;
    std::optional<uint32_t> result;
    // Data that comes on channel 8 before the reply.
    std::function<Bytes()> side;
    // A text reply: its text.
    std::optional<std::string> text;
  };
  const Row rows[] = {
      {"open", QelMsg::OPEN, 0, 0, {}, 0, 0, nullptr, {}},
      {"open again", QelMsg::OPEN, 0, 0, {}, QEL_ERR_DEVICE_IN_USE, {}, nullptr, {}},
      {"device 0", QelMsg::SET_DEVICE, 0, 0, {}, 0, 0, nullptr, {}},
      {"device 1", QelMsg::SET_DEVICE, 1, 0, {}, 0x23220309, {}, nullptr, {}},
      {"hardware code", QelMsg::HW_REV, 0, 0, {}, 0, 2u << 24 | 3u << 16 | 400u, nullptr, {}},
      {"bridge serial", QelMsg::FTDI_SN, 0, 0, {}, 0, 9, nullptr, "QS000001"},
      {"bridge serial of no device", QelMsg::FTDI_SN, 1, 0, {}, 0x23220309, {}, nullptr, {}},
      {"version", QelMsg::REQUEST_VER, 0, 0, {}, 0, QEL_BUILD_VERSION, nullptr, {}},
      {"register", QelMsg::REG_READ, QEL_REG_HW_TYPE, 0, {}, 0, 0, bytes({3, 0, 0, 0, 1, 0, 0, 0}), {}},
      {"register beyond the image", QelMsg::REG_READ, 256, 0, {}, QEL_ERR_REGISTER_NUMBER, {}, nullptr, {}},
      {"register write", QelMsg::REG_WRITE, QEL_REG_TAKE, 2, {}, 0, 0, nullptr, {}},
      {"settings", QelMsg::UPDATE_CONFIG, static_cast<uint32_t>(configBytes.size()), 0, configBytes, 0, 0, nullptr,
       {}},
      {"log name", QelMsg::UPDATE_FILENAME, 1, static_cast<uint32_t>(nameBytes.size()), nameBytes, 0, 0, nullptr,
       {}},
      {"relative log name", QelMsg::UPDATE_FILENAME, 1, static_cast<uint32_t>(relativeBytes.size()), relativeBytes,
       QEL_ERR_INVALID_PARAMETER, {}, nullptr, {}},
      {"log name of a folder", QelMsg::UPDATE_FILENAME, 1, static_cast<uint32_t>(folderBytes.size()), folderBytes,
       QEL_ERR_INVALID_PARAMETER, {}, nullptr, {}},
      {"window beyond any block", QelMsg::FFT_WINDOW, 2049, 0, Bytes(2049 * 4, 0), QEL_ERR_WINDOW_COUNT, {}, nullptr,
       {}},
      {"window of another block", QelMsg::FFT_WINDOW, 4, 0, Bytes(16, 0), QEL_ERR_BLOCKSIZE_MISMATCH, {}, nullptr,
       {}},
      {"start", QelMsg::CTL_WRITE, QelMsg::CTL_START_INPUT, 0, {}, 0, 0, nullptr, {}},
      {"stop", QelMsg::CTL_WRITE, QelMsg::CTL_STOP_INPUT, 0, {}, 0, 0, nullptr, {}},
      {"stop a log", QelMsg::STOP_LOGGING, 1, 0, {}, 0, 0, nullptr, {}},
      {"flush", QelMsg::FLUSH, 0, 0, {}, 0, 0, nullptr, {}},
      {"configuration subsector", QelMsg::FLASH_READ, 0xFF0123, QEL_FLASH_REGION_CONFIG, {}, 0, 0, flash(0xFF0000),
       {}},
      {"erase", QelMsg::FLASH_ERASE, 0xFE0000, QEL_FLASH_REGION_GP, {}, 0, 0, nullptr, {}},
      {"write", QelMsg::FLASH_WRITE, 0xFE0000, QEL_FLASH_REGION_GP, pattern, 0, 0, nullptr, {}},
      {"written subsector", QelMsg::FLASH_READ, 0xFE0000, QEL_FLASH_REGION_GP, {}, 0, 0, bytes(pattern), {}},
      {"program area", QelMsg::FLASH_READ, 0, QEL_FLASH_REGION_ANY, {}, 0x23210307, {}, nullptr, {}},
      {"controller initialisation", QelMsg::QEL_INIT, QEL_INIT_PAYLOAD_BYTES, 0, Bytes(QEL_INIT_PAYLOAD_BYTES, 0),
       QEL_ERR_ALREADY_INITIALIZED, {}, nullptr, {}},
      {"power on every device", QelMsg::POWER, 1, 0, {}, 0, 0, nullptr, {}},
      {"frame buffer", QelMsg::FBUF_AVAIL, 1, 0, {}, 0, 0, nullptr, {}},
      {"frame buffer of no type", QelMsg::FBUF_AVAIL, 3, 0, {}, 0x23260103, {}, nullptr, {}},
      {"frames of no type", QelMsg::REQUEST_FBUF, 3, 0, {}, 0x23250103, {}, nullptr, {}},
      {"raw data off", QelMsg::REQUEST_RAW, 0, 0, {}, 0, 0, nullptr, {}},
      {"credit", QelMsg::USAGE, QEL_CHANNEL_TD, 0, {}, 0, 0, nullptr, {}},
      {"flush output", QelMsg::FLUSH_OUTPUT, 0, 0, {}, 0, 0, nullptr, {}},
      {"firmware reset", QelMsg::RESET, 0, 0, {}, 0, 0, nullptr, {}},
      {"close", QelMsg::CLOSE, 0, 0, {}, 0, 0, nullptr, {}},
      {"unknown", 0x9999, 1, 2, {}, QEL_ERR_INVALID_SERVICE_REQUEST, {}, nullptr, {}},
  };
  for (const Row& row : rows) {
    const TQelServiceMessage reply = Expect(row.code, row.param1, row.param2, row.error, row.payload);
    EXPECT_EQ(reply.message, row.code) << row.what;
    EXPECT_EQ(reply.param1, row.param1) << row.what;
    if (row.result) {
      EXPECT_EQ(reply.result, *row.result) << row.what;
    }
    if (row.side) {
      const Bytes expected = row.side();
      EXPECT_EQ(mLink.ReadChannel(QEL_CHANNEL_REG, static_cast<uint32_t>(expected.size())), expected) << row.what;
    }
    if (row.text) {
      EXPECT_EQ(reply.replyKind, QelMsg::REPLY_STRING) << row.what;
      EXPECT_EQ(mLink.ReadText(reply.result), *row.text + std::string(1, '\0')) << row.what;
    } else {
      EXPECT_EQ(reply.replyKind, QelMsg::REPLY_RESULT) << row.what;
    }
    EXPECT_EQ(reply.systemStatus & kReady, kReady) << row.what;
  }
  EXPECT_EQ(device.FlashBytes(200, 0xFE0000, QEL_FLASH_SUBSECTOR_BYTES), pattern);

  // A control code gives no record: the next reply is the next request's.
  const std::string taken = "Service control code taken: code= 137 ";
  EXPECT_EQ(SendControl(kName, QEL_CONTROL_POWER_OFF), 0u);
  ASSERT_TRUE(WaitUntil([&] { return LogCount(taken) == 1; }));
  const TQelServiceMessage version = Expect(QelMsg::REQUEST_VER, 0, 0, 0);
  EXPECT_EQ(version.result, QEL_BUILD_VERSION);
  EXPECT_EQ(mLink.ReplyBytesWaiting(), 0);
  EXPECT_FALSE(device.Powered());

  // A rescan is answered, then the device is found again.
  Expect(QelMsg::RESCAN, 0, 0, 0);
  EXPECT_TRUE(AwaitWord(kReady, kReady)) << Log();
  EXPECT_EQ(ErrorAnswers(), 0u);
}

TEST_F(WorkerDeviceTest, ACorruptPacketIsRecoveredFromAndTheDeviceComesBack) {
  ASSERT_NO_FATAL_FAILURE(StartStreaming());
  ASSERT_EQ(ErrorAnswers(), 0u);
  // A packet with an unknown code in the stream.
  const uint8_t corrupt[] = {0x34, 0x12, 0x02, 0x00, 0xAA, 0xBB, 0xCC, 0xDD};
  ASSERT_TRUE(mBus.Device(0).InjectRaw(corrupt));

  ASSERT_TRUE(WaitUntil([&] { return ErrorAnswers() > 0; }));
  ASSERT_TRUE(WaitUntil([&] { return LogCount("(0x2321030D) at module") == 1; })) << Log();
  // The recovery line names the failing parse under the data pump.
  EXPECT_EQ(LogCount("QelAccess error 589366029 (0x2321030D) at module 1542 (0x606). Message=START_INPUT (0x10C), "
                     "Param1=8, Param2=0, Seq="),
            1u)
      << Log();
  EXPECT_EQ(LogCount("TRACE: 0x313 (787), 0x608 (1544), 0x602 (1538), 0x606 (1542), \n"), 1u) << Log();

  // The devices are made anew and the device is ready again; the bit was in
  // one status answer only.
  ASSERT_TRUE(AwaitWord(kReady | QEL_STATUS_SVC_ERROR, kReady)) << Log();
  EXPECT_EQ(ErrorAnswers(), 1u);
  EXPECT_EQ(LogCount("USB connected"), 2u);
  Expect(QelMsg::OPEN, 0, 0, 0);
  ExpectFramesStream(5);
}

TEST_F(WorkerDeviceTest, AnUnpluggedDeviceIsLostWithoutAnErrorAndFoundWhenItReturns) {
  Start();
  ASSERT_TRUE(AwaitWord(kReady, kReady)) << Log();
  Expect(QelMsg::OPEN, 0, 0, 0);
  // Not acquiring: the data pump's look at the bridge's queue finds the
  // loss.
  mBus.Device(0).Unplug();
  ASSERT_TRUE(AwaitWord(QEL_STATUS_USB | QEL_STATUS_POWER, 0));
  EXPECT_TRUE(WaitUntil([&] { return LogCount("USB disconnected") == 1; })) << Log();
  // Waiting for the device, with the wait's requests served. (A request
  // that comes before the wait began, while the loss is taken, is answered
  // as one sent before the loss: "USB cable is not connected".)
  ASSERT_TRUE(WaitUntil([&] { return LogCount("Waiting for device") >= 2; })) << Log();
  Expect(QelMsg::REQUEST_VER, 0, 0, 0);

  mBus.Device(0).Plug();
  ASSERT_TRUE(AwaitWord(kReady, kReady)) << Log();
  EXPECT_EQ(LogCount("USB connected"), 2u);
  // The loss is no service error: no status answer carried the bit.
  EXPECT_EQ(ErrorAnswers(), 0u);
  EXPECT_EQ(LogCount("QelAccess error"), 0u) << Log();
  Expect(QelMsg::OPEN, 0, 0, 0);
  ExpectFramesStream(5);
}

// Unplugged while acquiring: the device's last status packet showed it
// acquiring. Once the device is gone no status answer shows a device that
// acquires, is open or powered, neither in the word nor in the block.
TEST_F(WorkerDeviceTest, ADeviceLostWhileAcquiringIsShownGone) {
  ASSERT_NO_FATAL_FAILURE(StartStreaming());
  ASSERT_TRUE(AwaitWord(QEL_STATUS_IO, QEL_STATUS_IO)) << Log();
  ASSERT_NE(mLink.LastDeviceBlock()[0] & QEL_DEVSTAT0_ACQUIRING, 0);
  mBus.Device(0).Unplug();
  // The loss was taken: the devices were dropped (the collection is made
  // anew a second later).
  ASSERT_TRUE(AwaitWord(QEL_STATUS_SVC_VALID, 0)) << Log();
  ASSERT_TRUE(AwaitWord(QEL_STATUS_SVC_VALID, QEL_STATUS_SVC_VALID)) << Log();
  constexpr uint32_t kDeviceShown = QEL_STATUS_IO | QEL_STATUS_API_IO | QEL_STATUS_OPEN | QEL_STATUS_POWER |
                                    QEL_STATUS_USB | QEL_STATUS_QEL | QEL_STATUS_ORV | QEL_STATUS_VHDL_COMM;
  EXPECT_EQ(Word() & kDeviceShown, 0u);
  const auto block = mLink.LastDeviceBlock();
  EXPECT_EQ(block[0] & (QEL_DEVSTAT0_ACQUIRING | QEL_DEVSTAT0_FIFO_OVERFLOW), 0) << std::hex << block[0];
  EXPECT_EQ(ErrorAnswers(), 0u);
}

TEST_F(WorkerDeviceTest, AStreamWithoutRequestsKeepsTheWorkersPauseShort) {
  // A client that reads and asks nothing: without requests only the data
  // can keep the worker's idle pause short. Paused 100 ms, the worker would
  // leave 3.3 MB in the device at 32.8 MB/s, most of its FIFO.
  SleepRecorder sleeps;
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(AwaitWord(kReady, kReady)) << Log();
  Expect(QelMsg::OPEN, 0, 0, 0);
  const auto [mics, micsValid] = ReadRegister(QEL_REG_NUM_MICS);
  const auto [block, blockValid] = ReadRegister(QEL_REG_BLOCKSIZE);
  const auto [rate, rateValid] = ReadRegister(QEL_REG_SAMPLE_RATE);
  ASSERT_TRUE(micsValid && blockValid && rateValid);
  // Frames come every few milliseconds: the worker finds data after every
  // pause of a frame's time.
  ASSERT_LT(uint64_t{block} * 1000 / rate, 16u);
  sleeps.Install();
  Expect(QelMsg::CTL_WRITE, QelMsg::CTL_START_INPUT, 0, 0);
  const uint32_t frameBytes = mics * block * 4;
  ASSERT_EQ(mLink.ReadChannel(QEL_CHANNEL_TD, frameBytes).size(), frameBytes);
  // Pauses asked for before the stream began do not count.
  sleeps.TakeLongest();
  // One second of frames, read in pieces as they come.
  const uint32_t frames = std::max<uint32_t>(rate / block, 2);
  std::vector<uint8_t> bytes;
  while (bytes.size() < uint64_t{frames} * frameBytes) {
    const std::vector<uint8_t> piece = mLink.ReadChannel(QEL_CHANNEL_TD, frameBytes);
    ASSERT_EQ(piece.size(), frameBytes) << "frames did not come";
    bytes.insert(bytes.end(), piece.begin(), piece.end());
  }
  // The back-off's 64 and 100 ms steps are the worker's alone; the other
  // threads poll every 50 ms at most.
  EXPECT_LT(sleeps.TakeLongest(), 64);
  Expect(QelMsg::CTL_WRITE, QelMsg::CTL_STOP_INPUT, 0, 0);
  Expect(QelMsg::FLUSH, 0, 0, 0);
  // Frames whole and in order.
  std::vector<int32_t> samples(bytes.size() / 4);
  std::memcpy(samples.data(), bytes.data(), bytes.size());
  const std::vector<uint64_t> indices = SimRampFrames(samples, mics, block);
  ASSERT_EQ(indices.size(), frames);
  for (size_t i = 1; i < indices.size(); ++i) EXPECT_EQ(indices[i], indices[i - 1] + 1);
  // Idle again: the back-off returns, up to its 100 ms.
  ASSERT_TRUE(WaitUntil([&] { return sleeps.TakeLongest() == 100; })) << "no back-off when idle";
}

// A request under way when the device leaves USB (a register read whose
// answer the device holds back) is answered "USB cable is not connected"
// with its own sequence number, as the quiet device-loss path answers it:
// no service error, and the device is found again when it returns.
TEST_F(WorkerDeviceTest, ARequestPendingWhenTheDeviceLeavesIsAnsweredUsbNotConnected) {
  Start();
  ASSERT_TRUE(AwaitWord(kReady, kReady)) << Log();
  Expect(QelMsg::OPEN, 0, 0, 0);
  mBus.Device(0).MuteRegister(QEL_REG_VHDL_REV, true);
  const uint32_t asked = mBus.Device(0).Stats().registerReadRequests[QEL_REG_VHDL_REV];
  const uint32_t seq = mLink.Send(QelMsg::REG_READ, QEL_REG_VHDL_REV, 0);
  // The device leaves once the service's read reached it: the request is
  // then under way. (Unplugged before, the device is lost first and the
  // request read afterwards, while the service waits for a device.)
  ASSERT_TRUE(WaitUntil([&] { return mBus.Device(0).Stats().registerReadRequests[QEL_REG_VHDL_REV] > asked; }))
      << "the register read did not reach the device within 30 s\n" << Log();
  mBus.Device(0).Unplug();
  const std::optional<TQelServiceMessage> reply = mLink.Reply();
  ASSERT_TRUE(reply.has_value()) << Log();
  EXPECT_EQ(reply->seq, seq);
  EXPECT_EQ(reply->errorCode, QEL_ERR_USB_NOT_CONNECTED) << Log();
  mBus.Device(0).MuteRegister(QEL_REG_VHDL_REV, false);
  ASSERT_TRUE(AwaitWord(QEL_STATUS_USB | QEL_STATUS_POWER, 0));
  // Nothing more comes for it.
  Expect(QelMsg::REQUEST_VER, 0, 0, 0);

  mBus.Device(0).Plug();
  ASSERT_TRUE(AwaitWord(kReady, kReady)) << Log();
  EXPECT_EQ(ErrorAnswers(), 0u);
  EXPECT_EQ(LogCount("QelAccess error"), 0u) << Log();
}

}  // namespace
