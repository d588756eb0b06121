// The device collection over simulated devices in real time, with the
// service's real client interface and the fake client connected: request
// payloads come on channel 256 as the client sends them, register values and
// flash subsectors go out on channel 8.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/channel/channel_ids.h"
#include "common/channel/service_message.h"
#include "common/config/datalog_header.h"
#include "common/config/register_map.h"
#include "common/runtime/log.h"
#include "common/runtime/qel_version.h"
#include "common/runtime/status_bits.h"
#include "platform/ftdi/d2xx.h"
#include "service/client/service_dll_interface.h"
#include "service/device/qel.h"
#include "service/device/qel_collection.h"
#include "service/host/call_trace.h"
#include "service/host/request_payload.h"
#include "sim/sim_flash_image.h"
#include "sim/sim_ft_backend.h"
#include "sim/sim_video_source.h"
#include "tests/support/fake_client.h"
#include "tests/support/port_block.h"
#include "tests/support/temp_root.h"
#include "tests/support/thrown_code.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string Serial(size_t i) { return "QS00000" + std::to_string(i + 1); }

class CollectionTest : public ::testing::Test {
 protected:
  CollectionTest() {
    TraceClear();
    LogResetForTest();
    ErrorSetLogProperties(QEL_LOG_PROPERTY_LEVEL, QEL_LOG_STATUS);
    TestPortBase();
    // The raw dump's folder.
    EXPECT_EQ(::mkdir(root.Map("C:\\temp").c_str(), 0700), 0);
    QelFtSetBackendForTest(bus.get());
    payload.Attach(&dll);
  }
  ~CollectionTest() override {
    // The devices go before the bus and the interface they use.
    collection.reset();
    client.reset();
    QelFtSetBackendForTest(nullptr);
  }

  // Simulated devices with these USB descriptions, serial numbers QS000001...
  void AddDevices(std::initializer_list<std::string> descriptions) {
    for (const std::string& description : descriptions) {
      QelSimDeviceConfig device;
      device.description = description;
      device.serial = Serial(bus->DeviceCount());
      bus->AddDevice(device);
    }
  }
  // A fresh bus for the next case, and a fresh collection over it.
  void NewBus() {
    collection.reset();
    bus = std::make_unique<QelSimFtBackend>();
    QelFtSetBackendForTest(bus.get());
  }
  QelCollection& Make() {
    collection = std::make_unique<QelCollection>(dll, status, payload, QelSimVideoSources());
    return *collection;
  }
  // Found, powered, tested and loaded as the worker does it.
  QelCollection& BringUp() {
    QelCollection& c = Make();
    c.CreateDevices();
    c.SetPowerStateAll(1);
    EXPECT_TRUE(c.CommTest());
    c.LoadDevices();
    for (uint32_t i = 0; i < c.NumQelDevices(); ++i) {
      c.SetActiveDevice(i);
      EXPECT_TRUE(c.IsLoaded()) << "device " << i;
    }
    c.SetActiveDevice(0);
    return c;
  }
  void Connect() {
    client = std::make_unique<FakeClient>();
    ASSERT_TRUE(client->Connect());
    client->StartKeepAlive();
  }
  // A handler as the worker runs it: the client sends the payload's bytes
  // on channel 256, the request announces `announced` bytes, the handler
  // runs, and what it left unread is discarded. The code it raised.
  QelErrorCode WithPayload(const Bytes& bytes, uint64_t announced, const std::function<void()>& work) {
    if (!bytes.empty()) {
      EXPECT_EQ(client->Channels().Write(QEL_CHANNEL_MSG_REQ, bytes.data(), static_cast<uint32_t>(bytes.size())),
                bytes.size());
    }
    payload.Announce(announced);
    const QelErrorCode code = ThrownCode(work);
    payload.Drain();
    EXPECT_EQ(dll.MessageBytesAvail(), 0u) << "payload bytes left on the request channel";
    return code;
  }
  Bytes Channel8(uint32_t n) { return client->ReadReplyData(QEL_CHANNEL_REG, n); }
  size_t LogCount(const std::string& text) const { return CountOccurrences(ReadFileText(root.LogFile()), text); }

  TempRoot root;
  std::unique_ptr<QelSimFtBackend> bus = std::make_unique<QelSimFtBackend>();
  QelStatusWord status;
  QelServiceDllInterface dll{status};
  QelRequestPayload payload;
  std::unique_ptr<QelCollection> collection;
  std::unique_ptr<FakeClient> client;
};

TEST_F(CollectionTest, EnumerationTakesBridgesWithAMarkerInFtdiOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> devices;  // simulated devices, in FTDI order
    bool plainBridge;                  // then a bridge of another product
    uint32_t count;
    uint32_t kind;
    std::string serial;  // of the device found
  } cases[] = {
      {"marked beside a plain bridge", {"ORV QEL A"}, true, 1, 1, Serial(0)},
      {"marked second", {"Other", "ORV QEL"}, false, 1, 1, Serial(1)},
      {"series 2", {"X ORV DRAV S02"}, false, 1, 2, Serial(0)},
      {"both markers", {"ORV QEL ORV DRAV S02"}, false, 1, 2, Serial(0)},
      {"two devices", {"ORV QEL", "ORV DRAV S02"}, false, 2, 1, Serial(0)},
      {"lower case", {"orv qel", "orv drav s02"}, false, 0, 0, ""},
  };
  for (const Case& c : cases) {
    NewBus();
    for (const std::string& description : c.devices) AddDevices({description});
    if (c.plainBridge) bus->AddPlainBridge({"Other bridge", "PLAIN01"});
    QelCollection& q = Make();
    ASSERT_EQ(q.Enumerate(), c.count) << c.what;
    EXPECT_EQ(q.NumQelDevices(), c.count) << c.what;
    EXPECT_EQ(bus->PlainBridgeOpenAttempts(), 0u) << c.what;
    // Bridges without a marker were never opened: they open here.
    for (size_t i = 0; i < c.devices.size(); ++i) {
      if (QelControllerKindOf(c.devices[i]) != 0) continue;
      FT_HANDLE h = nullptr;
      EXPECT_EQ(FT_OpenEx(const_cast<char*>(Serial(i).c_str()), FT_OPEN_BY_SERIAL_NUMBER, &h), FT_OK) << c.what;
      if (h != nullptr) FT_Close(h);
    }
    if (c.count == 0) {
      EXPECT_EQ(ThrownCode([&] { q.CreateDevices(); }), QEL_ERR_NOT_FOUND) << c.what;
      continue;
    }
    EXPECT_EQ(q.GetFtdiSerialNumber(0), c.serial) << c.what;
    EXPECT_EQ(q.Config(0).Array().Controller().ControllerKind, c.kind) << c.what;
    EXPECT_EQ(q.Config(0).Array().Controller().Desc, bus->Device(c.serial == Serial(1) ? 1 : 0).Config().Description())
        << c.what;
  }
  EXPECT_EQ(QelControllerKindOf("ORV DRAV S02"), 2u);
}

TEST_F(CollectionTest, AFailingDriverCountFindsNoDevice) {
  AddDevices({"ORV QEL"});
  QelCollection& q = Make();
  bus->FailNextList(FT_IO_ERROR);
  EXPECT_EQ(q.NumFtdiDevices(), -1);
  bus->FailNextList(FT_IO_ERROR);
  EXPECT_EQ(ThrownCode([&] { q.CreateDevices(); }), QEL_ERR_NOT_FOUND);
  EXPECT_EQ(q.NumQelDevices(), 0u);
  // The next count works again and finds the device.
  q.CreateDevices();
  EXPECT_EQ(q.NumQelDevices(), 1u);
}

TEST_F(CollectionTest, ABridgeThatFailsToOpenLeavesAnEmptySlotThatEveryLoopSkips) {
  AddDevices({"ORV DRAV S02", "ORV DRAV S02"});
  bus->Device(1).FailNext(QelFtCall::OpenEx, FT_DEVICE_NOT_OPENED);
  QelCollection& q = Make();
  EXPECT_EQ(ThrownCode([&] { q.CreateDevices(); }), FtInterface::MapFtToQelError(FT_DEVICE_NOT_OPENED));
  ASSERT_EQ(q.NumQelDevices(), 2u);
  EXPECT_EQ(ThrownCode([&] { q.SetActiveDevice(1); }), QEL_ERR_NO_ACTIVE_DEVICE);
  EXPECT_FALSE(q.IsConnected());
  // Every operation over all devices reaches device 0 only.
  q.SetPowerStateAll(1);
  EXPECT_TRUE(q.CommTest());
  q.LoadDevices();
  EXPECT_TRUE(q.IsLoaded());
  q.ActivateDevices();
  q.CloseAllDevices();
  EXPECT_EQ(q.GetFtdiSerialNumber(0), Serial(0));
  q.DeleteDevices();
  EXPECT_EQ(q.NumQelDevices(), 0u);
}

TEST_F(CollectionTest, TheActiveDeviceIsTheLastOneMadeActive) {
  AddDevices({"ORV DRAV S02", "ORV DRAV S02"});
  QelCollection& q = Make();
  EXPECT_EQ(ThrownCode([&] { q.Device(); }), QEL_ERR_NO_ACTIVE_DEVICE);
  EXPECT_EQ(ThrownCode([&] { q.SetActiveDevice(0); }), 0x23220309u);
  EXPECT_FALSE(q.DataAvailable());
  EXPECT_FALSE(q.IsConnected() || q.IsLoaded());

  q.CreateDevices();
  EXPECT_EQ(ThrownCode([&] { q.SetActiveDevice(2); }), 0x23220309u);
  EXPECT_EQ(q.GetFtdiSerialNumber(1), Serial(1));
  EXPECT_EQ(q.Device().GetFtdiSerialNumber(), Serial(1));
  EXPECT_EQ(q.GetHwInfoCode(0), 0u);  // not tested yet
  EXPECT_EQ(q.Device().GetFtdiSerialNumber(), Serial(0));
  q.SetActiveDevice(1);
  // Deleting keeps the index: the same device is active once found again.
  q.DeleteDevices();
  EXPECT_EQ(ThrownCode([&] { q.Device(); }), QEL_ERR_NO_ACTIVE_DEVICE);
  q.CreateDevices();
  EXPECT_EQ(q.Device().GetFtdiSerialNumber(), Serial(1));
}

TEST_F(CollectionTest, PowerByArraySerialNumberSwitchesTheMatchingDevices) {
  AddDevices({"ORV DRAV S02", "ORV DRAV S02"});
  // Device 1's array carries another serial number.
  QelSimFlashImageParams params;
  params.serial = Serial(1);
  params.arraySerial = "ARRAY-B";
  std::vector<uint8_t> chip(16u << 20);
  QelSimBuildFlashImage(QelSimFlashImageKind::Default, params, chip);
  bus->Device(1).LoadFlash(200, 0xFF0000, std::span<const uint8_t>(chip).subspan(0xFF0000));
  QelCollection& q = BringUp();
  ASSERT_EQ(q.Config(0).Array().Sn, "SIM0001");
  ASSERT_EQ(q.Config(1).Array().Sn, "ARRAY-B");
  Connect();

  struct Step {
    const char* what;
    Bytes serial;
    uint32_t state;
    QelErrorCode error;
    bool on0, on1;
  } steps[] = {
      {"one match", TextBytes("ARRAY-B"), 0, 0, true, false},
      {"no match", TextBytes("NOPE"), 1, QEL_ERR_NO_DEVICE_MATCH, true, false},
      {"a whole field without a zero byte", Bytes(256, 'X'), 1, QEL_ERR_NO_DEVICE_MATCH, true, false},
      {"longer than the field", Bytes(300, 'X'), 1, QEL_ERR_PAYLOAD_TOO_LONG, true, false},
      {"empty: every device", {}, 1, 0, true, true},
      {"zero byte first: every device", TextBytes(std::string("\0ARRAY-B", 8)), 0, 0, false, false},
  };
  for (const Step& s : steps) {
    const auto length = static_cast<uint32_t>(s.serial.size());
    EXPECT_EQ(WithPayload(s.serial, length, [&] { q.SetPowerStateUsingArraySn(s.state, length); }), s.error)
        << s.what;
    EXPECT_EQ(bus->Device(0).Powered(), s.on0) << s.what;
    EXPECT_EQ(bus->Device(1).Powered(), s.on1) << s.what;
  }
}

TEST_F(CollectionTest, FlashSubsectorsTravelOnChannel8) {
  AddDevices({"ORV DRAV S02"});
  QelCollection& q = BringUp();
  Connect();
  // Any address within a subsector reads the whole subsector.
  q.FlashReadSubsector(0xFF0123, QEL_FLASH_REGION_CONFIG);
  EXPECT_EQ(Channel8(QEL_FLASH_SUBSECTOR_BYTES), bus->Device(0).FlashBytes(200, 0xFF0000, QEL_FLASH_SUBSECTOR_BYTES));

  Bytes pattern(QEL_FLASH_SUBSECTOR_BYTES);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + 1);
  EXPECT_EQ(WithPayload(pattern, QEL_FLASH_SUBSECTOR_BYTES,
                        [&] { q.FlashWriteSubsector(0xFE0000, QEL_FLASH_REGION_GP); }),
            0u);
  EXPECT_EQ(bus->Device(0).FlashBytes(200, 0xFE0000, QEL_FLASH_SUBSECTOR_BYTES), pattern);
  q.FlashReadSubsector(0xFE0FFF, QEL_FLASH_REGION_GP);
  EXPECT_EQ(Channel8(QEL_FLASH_SUBSECTOR_BYTES), pattern);

  // A register as the pair {value, valid}, little-endian.
  q.RegisterRead(QEL_REG_HW_TYPE);
  EXPECT_EQ(Channel8(QEL_REG_READ_REPLY_BYTES), (Bytes{3, 0, 0, 0, 1, 0, 0, 0}));
}

TEST_F(CollectionTest, PayloadTextsAreBoundedAndKeepTheServiceVersion) {
  AddDevices({"ORV DRAV S02"});
  QelCollection& q = BringUp();
  Connect();
  // Two configuration texts that differ in the frames taken.
  q.RegisterWrite(QEL_REG_TAKE, 3);
  const uint32_t sent = bus->Device(0).Register(QEL_REG_TAKE);
  const std::string take3 = q.ConfigString();
  q.RegisterWrite(QEL_REG_TAKE, 5);
  const std::string take5 = q.ConfigString();
  ASSERT_NE(bus->Device(0).Register(QEL_REG_TAKE), sent);
  const size_t open = take3.find("<VersionInfo>");
  const size_t close = take3.find("</VersionInfo>");
  ASSERT_TRUE(open != std::string::npos && close != std::string::npos);
  const std::string noVersion = take3.substr(0, open) + take3.substr(close + std::strlen("</VersionInfo>"));

  const auto update = [&](uint32_t n) { q.UpdateConfiguration(n); };
  const auto window = [&](uint32_t n) { q.SetFftCustomWindow(n); };
  struct Case {
    const char* what;
    uint32_t code;  // the request, which announces the payload
    Bytes bytes;
    uint32_t length;  // 0: the bytes sent
    std::function<void(uint32_t)> work;
    QelErrorCode error;
  } cases[] = {
      {"text ends at its zero byte", QelMsg::UPDATE_CONFIG, TextBytes(take3 + std::string(1, '\0') + take5), 0, update,
       0},
      {"text without versions", QelMsg::UPDATE_CONFIG, TextBytes(noVersion), 0, update, 0},
      {"longer than any configuration", QelMsg::UPDATE_CONFIG, TextBytes("0123456789"), 0xFFFFFFFF, update,
       QEL_ERR_PAYLOAD_TOO_LONG},
      {"window of more floats than a block", QelMsg::FFT_WINDOW, Bytes(8, 0x41), 0x40000001, window,
       QEL_ERR_WINDOW_COUNT},
      {"window of another size than the block", QelMsg::FFT_WINDOW, Bytes(16, 0), 4, window,
       QEL_ERR_BLOCKSIZE_MISMATCH},
  };
  for (const Case& c : cases) {
    const uint32_t length = c.length != 0 ? c.length : static_cast<uint32_t>(c.bytes.size());
    EXPECT_EQ(WithPayload(c.bytes, QelRequestPayloadLength(c.code, length, 0), [&] { c.work(length); }), c.error)
        << c.what;
    // Only the text before the zero byte was applied, and it reached the
    // device; the refused ones changed nothing.
    EXPECT_EQ(bus->Device(0).Register(QEL_REG_TAKE), sent) << c.what;
    EXPECT_EQ(q.ServiceVersion(), QEL_BUILD_VERSION) << c.what;
  }
}

// A log name is taken only when it can name a log file: a folder's name
// ("C:", "D:\Data\") would become a file "_01" inside that folder, a
// relative one a file in the service's working folder. A refused name
// leaves the log unnamed: the next start fails as a log that cannot be
// opened and makes no file, neither under the name the client meant to
// replace nor under that name numbered again.
TEST_F(CollectionTest, RefusedLogNamesLeaveTheLogUnnamed) {
  AddDevices({"ORV DRAV S02"});
  QelCollection& q = BringUp();
  Connect();
  const std::string run = "C:\\Data\\run\\";
  std::filesystem::create_directories(root.Map(run));
  { std::ofstream(root.Map(run + "fwd.log")) << "old"; }
  const auto name = [&](const std::string& text) {
    const Bytes bytes = TextBytes(text);
    const auto length = static_cast<uint32_t>(bytes.size());
    return WithPayload(bytes, QelRequestPayloadLength(QelMsg::UPDATE_FILENAME, QEL_LOG_ID_TD, length),
                       [&] { q.UpdateFilename(QEL_LOG_ID_TD, length); });
  };
  const char* refused[] = {"C:", "C:\\", "D:\\Data\\", "C:\\Data\\run\\.", "fwd.log",
                           "C:\\Data\\..\\fwd.log"};
  uint32_t counter = 0;
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    // fwd.log is taken: each start writes the next numbered name, which
    // becomes the log's name.
    ASSERT_EQ(name(run + "fwd.log"), 0u);
    q.StartLogging(QEL_LOG_ID_TD);
    q.StopLogging(QEL_LOG_ID_TD);
    char numbered[16];
    std::snprintf(numbered, sizeof numbered, "fwd_%02u.log", ++counter);
    ASSERT_TRUE(std::filesystem::exists(root.Map(run + numbered))) << numbered;
    const std::vector<std::string> before = FilesBelowRoot(root);

    EXPECT_EQ(name(text), QEL_ERR_INVALID_PARAMETER);
    EXPECT_EQ(ThrownCode([&] { q.StartLogging(QEL_LOG_ID_TD); }), 0x23200423u);
    EXPECT_EQ(status.Value() & QEL_STATUS_TD_LOGGING, 0u);
    EXPECT_EQ(FilesBelowRoot(root), before);
  }
}

TEST_F(CollectionTest, ControllerInitialisationNeedsExactlyOneDevice) {
  AddDevices({"ORV DRAV S02", "ORV DRAV S02"});
  QelCollection& q = Make();
  q.CreateDevices();
  Connect();
  const size_t made = LogCount("QEL ctor:");
  const size_t gone = LogCount("QEL dtor:");
  Bytes fields(QEL_INIT_PAYLOAD_BYTES, 0);
  std::memcpy(fields.data(), "MODEL", 5);
  EXPECT_EQ(WithPayload(fields, QEL_INIT_PAYLOAD_BYTES, [&] { q.InitializeQel(QEL_INIT_PAYLOAD_BYTES); }),
            QEL_ERR_INIT_DEVICE_COUNT);
  // Both were closed and found again.
  EXPECT_EQ(LogCount("QEL dtor:"), gone + 2);
  EXPECT_EQ(LogCount("QEL ctor:"), made + 2);
  EXPECT_EQ(q.NumQelDevices(), 2u);
}

}  // namespace
