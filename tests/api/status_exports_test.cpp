// The status and version exports against the fake service, one process per
// case (the monitor, the status word and QEL live once per process).
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "api/include/QelApi.h"
#include "common/channel/channel_ids.h"
#include "common/config/config_collection.h"
#include "common/config/register_map.h"
#include "common/runtime/status_bits.h"
#include "tests/api/api_object_fixture.h"
#include "tests/support/thrown_code.h"
#include "tests/support/wait_until.h"

namespace {

constexpr uint32_t kNullPointer = 0x23200210;

class ApiStatus : public ApiObjectFixture {
 protected:
  // The service's word holds exactly these of the bits the queries test;
  // the library keeps its own bits.
  void SetServiceWord(uint32_t bits) {
    constexpr uint32_t kTested = QEL_STATUS_USB | QEL_STATUS_QEL | QEL_STATUS_POWER | QEL_STATUS_CAMERA |
                                 QEL_STATUS_OPEN | QEL_STATUS_IO | QEL_STATUS_BLOCKED | QEL_STATUS_OVERFLOW |
                                 QEL_STATUS_TD_LOGGING | QEL_STATUS_FD_LOGGING | QEL_STATUS_IM_LOGGING |
                                 QEL_STATUS_SVC_VALID;
    service->ClearStatusBits(kTested);
    service->SetStatusBits(bits);
    ASSERT_TRUE(QelApi().Link().Monitor().RequestUpdate());
  }
};

// Each one-bit query tests its own bit of the word: with one service bit set
// exactly the query of that bit answers 1, so a swapped or shared mask shows.
TEST_F(ApiStatus, OneBitQueriesTestTheirOwnBit) {
  StartService();
  struct Query {
    const char* name;
    uint32_t (*call)();
    uint32_t bit;
  };
  const Query queries[] = {
      {"A0", Qel000000A0, QEL_STATUS_USB},         {"A1", Qel000000A1, QEL_STATUS_POWER},
      {"A2", Qel000000A2, QEL_STATUS_QEL},         {"A3", Qel000000A3, QEL_STATUS_CAMERA},
      {"A4", Qel000000A4, QEL_STATUS_OPEN},        {"A5", Qel000000A5, QEL_STATUS_IO},
      {"A6", Qel000000A6, QEL_STATUS_BLOCKED},     {"A7", Qel000000A7, QEL_STATUS_OVERFLOW},
      {"A9", Qel000000A9, QEL_STATUS_TD_LOGGING},  {"AA", Qel000000AA, QEL_STATUS_FD_LOGGING},
      {"AB", Qel000000AB, QEL_STATUS_IM_LOGGING},
  };
  for (const Query& set : queries) {
    // The acquiring bit follows the device's status block, not the word.
    if (set.bit == QEL_STATUS_IO) continue;
    SetServiceWord(QEL_STATUS_SVC_VALID | set.bit);
    for (const Query& q : queries) {
      EXPECT_EQ(q.call(), q.bit == set.bit ? 1u : 0u) << "bit of " << set.name << ", query " << q.name;
    }
    // Bits the library keeps: its channels to the service communicate and
    // nothing failed.
    EXPECT_EQ(Qel000000A8(), 1u) << set.name;
    EXPECT_EQ(Qel000000AD(), 0u) << set.name;
    EXPECT_EQ(QelGetLastError(), 0u);
  }
}

// Every one-bit query against every bit alone, the library's own bits
// included: the word is held by hand with the monitor stopped (nothing else
// writes it then), so a query whose mask is another bit, or that tests only
// one of the two error bits, shows.
TEST_F(ApiStatus, EachBitAloneAnswersExactlyTheQueriesOfThatBit) {
  StartService();
  QelConnectionMonitor& monitor = QelApi().Link().Monitor();
  monitor.Stop();
  struct Query {
    const char* name;
    uint32_t (*call)();
    uint32_t mask;
  };
  const Query queries[] = {
      {"A0", Qel000000A0, QEL_STATUS_USB},
      {"A1", Qel000000A1, QEL_STATUS_POWER},
      {"A2", Qel000000A2, QEL_STATUS_QEL},
      {"A3", Qel000000A3, QEL_STATUS_CAMERA},
      {"A4", Qel000000A4, QEL_STATUS_OPEN},
      {"A5", Qel000000A5, QEL_STATUS_IO},
      {"A6", Qel000000A6, QEL_STATUS_BLOCKED},
      {"A7", Qel000000A7, QEL_STATUS_OVERFLOW},
      {"A8", Qel000000A8, QEL_STATUS_COMM_OK},
      {"A9", Qel000000A9, QEL_STATUS_TD_LOGGING},
      {"AA", Qel000000AA, QEL_STATUS_FD_LOGGING},
      {"AB", Qel000000AB, QEL_STATUS_IM_LOGGING},
      {"AC", Qel000000AC, QEL_STATUS_NEW},
      {"AD", Qel000000AD, QEL_STATUS_DLL_ERROR | QEL_STATUS_SVC_ERROR},
  };
  uint32_t tested = 0;
  for (const Query& q : queries) tested |= q.mask;
  // A reply record replaces the service's bits and sets the communication
  // bit; stopping the monitor clears that bit again. The library-error bit
  // is never cleared by either, so it comes last.
  auto hold = [&](uint32_t bit) {
    monitor.UpdateStatusFromMessageReply(0, bit);
    if (bit != QEL_STATUS_COMM_OK) monitor.Stop();
    EXPECT_EQ(QelApi().Link().SystemStatus(false) & tested, bit) << std::hex << bit;
  };
  std::vector<uint32_t> bits{0};
  for (uint32_t bit = 1; bit != 0; bit <<= 1) {
    if ((tested & bit) != 0 && bit != QEL_STATUS_DLL_ERROR) bits.push_back(bit);
  }
  bits.push_back(QEL_STATUS_DLL_ERROR);
  ASSERT_EQ(bits.size(), 16u);
  for (const uint32_t bit : bits) {
    for (const Query& q : queries) {
      // Each query reads the word and so clears the new-word bit: hold the
      // word again before every query.
      hold(bit);
      EXPECT_EQ(q.call(), (q.mask & bit) != 0 ? 1u : 0u) << "bit " << std::hex << bit << ", query " << q.name;
      EXPECT_EQ(QelGetLastError(), 0u);
    }
  }
}

// The one-bit queries read the raw word, the state queries need a valid
// service; reading the word clears the new-word bit after reporting it.
TEST_F(ApiStatus, RawBitsStateQueriesAndNewWord) {
  StartService();
  struct Row {
    uint32_t word;
    uint32_t usbBit, usbState, openState, loadedState;
  };
  const Row rows[] = {
      {QEL_STATUS_SVC_VALID | QEL_STATUS_USB | QEL_STATUS_OPEN | QEL_STATUS_QEL, 1, 1, 1, 1},
      {QEL_STATUS_USB | QEL_STATUS_OPEN | QEL_STATUS_QEL, 1, 0, 0, 0},
      {QEL_STATUS_SVC_VALID | QEL_STATUS_USB, 1, 1, 0, 0},
      {QEL_STATUS_SVC_VALID, 0, 0, 0, 0},
  };
  for (const Row& row : rows) {
    SetServiceWord(row.word);
    uint32_t usb = 7, open = 7, loaded = 7;
    EXPECT_EQ(QelGetUsbConnectionStatus(&usb), 0u);
    EXPECT_EQ(QelGetDeviceHandleStatus(&open), 0u);
    EXPECT_EQ(QelGetAvailabilityStatus(&loaded), 0u);
    EXPECT_EQ(usb, row.usbState) << std::hex << row.word;
    EXPECT_EQ(open, row.openState) << std::hex << row.word;
    EXPECT_EQ(loaded, row.loadedState) << std::hex << row.word;
    // The state queries left the new-word bit alone; the first read of the
    // word reports it, the second does not.
    EXPECT_EQ(Qel000000AC(), 1u) << std::hex << row.word;
    EXPECT_EQ(Qel000000AC(), 0u) << std::hex << row.word;
    EXPECT_EQ(Qel000000A0(), row.usbBit) << std::hex << row.word;
  }
  EXPECT_EQ(QelGetUsbConnectionStatus(nullptr), kNullPointer);
}

TEST_F(ApiStatus, GetStatus) {
  StartService();
  uint32_t status = 0, ok = 0;
  SetServiceWord(QEL_STATUS_SVC_VALID | QEL_STATUS_USB);
  ASSERT_EQ(QelGetStatus(&status, &ok), 0u);
  EXPECT_EQ(ok, 1u);
  EXPECT_EQ(status & (QEL_STATUS_USB | QEL_STATUS_DLL_VALID | QEL_STATUS_SVC_VALID | QEL_STATUS_NEW),
            QEL_STATUS_USB | QEL_STATUS_DLL_VALID | QEL_STATUS_SVC_VALID | QEL_STATUS_NEW);
  SetServiceWord(QEL_STATUS_USB);
  ok = 1;
  EXPECT_EQ(QelGetStatus(&status, &ok), 0u);
  EXPECT_EQ(ok, 0u);
  EXPECT_EQ(status & QEL_STATUS_SVC_VALID, 0u);
  EXPECT_EQ(status & QEL_STATUS_USB, QEL_STATUS_USB);
  EXPECT_EQ(QelGetStatus(nullptr, &ok), kNullPointer);
  EXPECT_EQ(QelGetStatus(&status, nullptr), kNullPointer);
  EXPECT_EQ(Qel00000007(nullptr), kNullPointer);
}

// A service that reports it is recovering from an error shows in the
// library-or-service error query (the library's exchange then fails too).
TEST_F(ApiStatus, ErrorQuery) {
  StartService();
  EXPECT_EQ(Qel000000AD(), 0u);
  service->SetStatusBits(QEL_STATUS_SVC_ERROR);
  QelApi().Link().Monitor().RequestUpdate();
  EXPECT_TRUE(WaitUntil([] { return Qel000000AD() == 1; }));
  uint32_t word = 0;
  EXPECT_EQ(Qel00000007(&word), 0u);
  EXPECT_NE(word & (QEL_STATUS_SVC_ERROR | QEL_STATUS_DLL_ERROR), 0u);
}

struct Version {
  uint32_t major = 9, minor = 9, build = 9;
};

// The service's version is the one its configuration text carried at open.
TEST_F(ApiStatus, Versions) {
  StartService();
  Version svc;
  QelConfigCollection config;
  config.SetNumDevices(1);
  config.SetServiceVersion(0x04030201);
  FakeReply reply;
  reply.text = config.ToXml();
  service->Script(QelMsg::REQUEST_CONFIG, reply);
  ASSERT_EQ(QelOpen(), 0u);
  ASSERT_EQ(QelGetServiceVersion(&svc.major, &svc.minor, &svc.build), 0u);
  EXPECT_EQ(svc.major, 4u);
  EXPECT_EQ(svc.minor, 3u);
  EXPECT_EQ(svc.build, 0x0201u);

  uint32_t a = 0, b = 0;
  EXPECT_EQ(QelGetDllVersion(nullptr, &a, &b), kNullPointer);
  EXPECT_EQ(QelGetDllVersion(&a, nullptr, &b), kNullPointer);
  EXPECT_EQ(QelGetServiceVersion(&a, &b, nullptr), kNullPointer);
}

// Without a connection to the service the service's version fails and all
// three parts read 0; the library's version needs no service.
TEST_F(ApiStatus, ServiceVersionWithoutService) {
  Version svc;
  EXPECT_EQ(QelGetServiceVersion(&svc.major, &svc.minor, &svc.build), 0x23200408u);
  EXPECT_EQ(svc.major, 0u);
  EXPECT_EQ(svc.minor, 0u);
  EXPECT_EQ(svc.build, 0u);
  Version dll;
  EXPECT_EQ(QelGetDllVersion(&dll.major, &dll.minor, &dll.build), 0u);
}

// The shared library answers its own version, 3.2.5 (this test process
// carries the service's identity, so the library is loaded as built).
TEST_F(ApiStatus, LibraryVersion) {
  void* library = dlopen(QEL_API_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  using VersionFn = uint32_t (*)(uint32_t*, uint32_t*, uint32_t*);
  void* symbol = dlsym(library, "QelGetDllVersion");
  ASSERT_NE(symbol, nullptr);
  VersionFn version;
  std::memcpy(&version, &symbol, sizeof version);
  Version dll;
  EXPECT_EQ(version(&dll.major, &dll.minor, &dll.build), 0u);
  EXPECT_EQ(dll.major, 3u);
  EXPECT_EQ(dll.minor, 2u);
  EXPECT_EQ(dll.build, 5u);
  EXPECT_EQ(version(nullptr, &dll.minor, &dll.build), kNullPointer);
  // Stays loaded: its monitor runs until the process exits.
}

// ---------------------------------------------------------------------------
// Hardware queries of the open device

// Opens the device on a configuration whose identity texts all differ, so
// that a query reading the wrong field shows.
void OpenWithIdentity(FakeService& service, uint32_t flashFormat, const std::string& desc,
                      const std::string& variant) {
  QelConfigCollection config;
  config.SetNumDevices(1);
  QelConfigArray& array = config.DeviceAt(0).Array();
  array.Model = "AM-1";
  array.Sn = "AS-2";
  array.Desc = desc;
  array.Variant = variant;
  array.Controller().Model = "CM-3";
  array.Controller().Sn = "CS-4";
  array.Controller().Desc = "CD-5";
  array.Controller().FlashFormat = flashFormat;
  array.Camera().Model = "KM-6";
  array.Camera().Mfg = "KF-7";
  array.Camera().Sn = "KS-8";
  array.Camera().UsbName = "KU-9";
  FakeReply reply;
  reply.text = config.ToXml();
  service.Script(QelMsg::REQUEST_CONFIG, reply);
  QelClose();
  ASSERT_EQ(QelOpen(), 0u);
}

using TextQuery = uint32_t (*)(char*, uint32_t);

std::string Text(TextQuery query, uint32_t* rc = nullptr) {
  char buffer[64];
  std::memset(buffer, '#', sizeof buffer);
  const uint32_t code = query(buffer, sizeof buffer);
  if (rc != nullptr) *rc = code;
  return code == 0 ? std::string(buffer) : "(failed)";
}

TEST_F(ApiStatus, HardwareTexts) {
  StartService();
  OpenWithIdentity(*service, 1, "ABC~~~XY", "VAR");
  struct Row {
    const char* name;
    TextQuery query;
    const char* text;
  };
  const Row rows[] = {
      {"QelGetArrayModel", QelGetArrayModel, "AM-1"},
      {"QelGetArraySerialNumber", QelGetArraySerialNumber, "AS-2"},
      {"QelGetArrayDescription", QelGetArrayDescription, "ABC"},
      {"Qel00000104", Qel00000104, "XY"},
      {"Qel00000036", Qel00000036, "CM-3"},
      {"QelGetModel", QelGetModel, "CM-3"},
      {"Qel00000035", Qel00000035, "CS-4"},
      {"QelGetSerialNumber", QelGetSerialNumber, "CS-4"},
      {"Qel00000037", Qel00000037, "CD-5"},
      {"QelGetDescription", QelGetDescription, "CD-5"},
      {"Qel00000074", Qel00000074, "KM-6"},
      {"Qel00000075", Qel00000075, "KF-7"},
      {"Qel00000076", Qel00000076, "KS-8"},
      {"Qel00000077", Qel00000077, "KU-9"},
  };
  for (const Row& row : rows) EXPECT_EQ(Text(row.query), row.text) << row.name;

  // Cut to the buffer, nothing written past it; too small or null refused.
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(QelGetArrayModel(buffer, 4), 0u);
  EXPECT_STREQ(buffer, "AM-");
  EXPECT_EQ(buffer[4], '#');
  EXPECT_EQ(QelGetArrayModel(buffer, 1), 0x23200207u);
  EXPECT_EQ(QelGetArrayModel(nullptr, 8), kNullPointer);

  // A code outside the table.
  for (const uint32_t code : {99u, 111u}) {
    EXPECT_EQ(ThrownCode([code] { QelApi().GetHardwareProperty(0, code); }), 0x23201003u) << code;
  }
  EXPECT_NE(Log().find("QelApiInterface::GetHardwareProperty: case default. property = 111"), std::string::npos)
      << Log();
}

// With flash format 1 the array description carries the variant after the
// first separator; with format 2 the variant has a field of its own.
TEST_F(ApiStatus, DescriptionAndVariant) {
  StartService();
  struct Row {
    uint32_t format;
    const char* desc;
    const char* variant;
    const char* descOut;
    const char* variantOut;
  };
  const Row rows[] = {
      {1, "ABC~~~XY", "VAR", "ABC", "XY"},
      {1, "ABC", "VAR", "ABC", ""},
      {1, "A~~~B~~~C", "VAR", "A", "B~~~C"},
      {1, "~~~XY", "VAR", "", "XY"},
      {2, "ABC~~~XY", "VAR", "ABC~~~XY", "VAR"},
      {2, "ABC", "VAR", "ABC", "VAR"},
  };
  for (const Row& row : rows) {
    OpenWithIdentity(*service, row.format, row.desc, row.variant);
    EXPECT_EQ(Text(QelGetArrayDescription), row.descOut) << row.format << " " << row.desc;
    EXPECT_EQ(Text(Qel00000104), row.variantOut) << row.format << " " << row.desc;
  }
}

// Register 1 splits into major (bits 16 to 23), minor and build; a value the
// service reports invalid gives 0.0.0 and still 0; a refused read its code.
TEST_F(ApiStatus, FirmwareVersion) {
  StartAndOpen();
  struct Row {
    uint32_t value;
    uint32_t major, minor, build;
  };
  const Row rows[] = {
      {0x00010203, 1, 2, 3},
      {0xFFFEFDFC, 0xFE, 0xFD, 0xFC},
      {QEL_REG_UNSET, 0, 0, 0},
  };
  for (const Row& row : rows) {
    service->SetRegister(QEL_REG_VHDL_VER, row.value);
    Version v;
    EXPECT_EQ(QelGetFirmwareVersion(&v.major, &v.minor, &v.build), 0u) << std::hex << row.value;
    EXPECT_EQ(v.major, row.major) << std::hex << row.value;
    EXPECT_EQ(v.minor, row.minor) << std::hex << row.value;
    EXPECT_EQ(v.build, row.build) << std::hex << row.value;
  }
  // The last valid value stays in the library's copy.
  EXPECT_EQ(Copy(QEL_REG_VHDL_VER), 0xFFFEFDFCu);

  FakeReply refused;
  refused.error = 0x23210319;
  service->Script(QelMsg::REG_READ, refused);
  Version v;
  EXPECT_EQ(QelGetFirmwareVersion(&v.major, &v.minor, &v.build), 0x23200319u);
  EXPECT_EQ(v.major + v.minor + v.build, 0u);
  EXPECT_EQ(QelGetFirmwareVersion(&v.major, &v.minor, nullptr), kNullPointer);
}

// The bridge's serial number and the hardware code come from the service.
TEST_F(ApiStatus, BridgeSerialAndHardwareCode) {
  StartAndOpen();
  struct Row {
    uint32_t size;
    uint32_t rc;
    const char* text;
  };
  const Row rows[] = {
      {64, 0, "FAKE0001"}, {9, 0, "FAKE0001"}, {5, 0, "FAKE"}, {1, 0, ""}, {0, 0x23200207, nullptr},
  };
  for (const Row& row : rows) {
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(Qel00000204(buffer, row.size), row.rc) << row.size;
    if (row.text != nullptr) {
      EXPECT_STREQ(buffer, row.text) << row.size;
    }
    // Nothing past the buffer.
    if (row.size < sizeof buffer) {
      EXPECT_EQ(buffer[row.size], '#') << row.size;
    }
  }
  EXPECT_EQ(Qel00000204(nullptr, 8), kNullPointer);

  FakeReply hw;
  hw.result = 0x00A1B2C3;
  service->Script(QelMsg::HW_REV, hw);
  uint32_t code = 0;
  EXPECT_EQ(Qel00000205(&code), 0u);
  EXPECT_EQ(code, 0x00A1B2C3u);
  const auto requests = RequestsOf(QelMsg::HW_REV);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].record.param1, 0u);
  EXPECT_EQ(Qel00000205(nullptr), kNullPointer);
}

// Width, height, colour mode and largest image from the service, in this
// order; a valid value also goes into the library's copy.
TEST_F(ApiStatus, ImageExtents) {
  StartAndOpen();
  service->SetRegister(QEL_REG_PIX_X, 640);
  service->SetRegister(QEL_REG_PIX_Y, 480);
  service->SetRegister(QEL_REG_COLOR_MODE, 1);
  service->SetRegister(QEL_REG_MAX_IMAGE, 921600);
  const size_t before = service->RequestCount();
  uint32_t width = 0, height = 0, mode = 9, maxBytes = 0;
  ASSERT_EQ(Qel00000055(&width, &height, &mode, &maxBytes), 0u);
  EXPECT_EQ(width, 640u);
  EXPECT_EQ(height, 480u);
  EXPECT_EQ(mode, 1u);
  EXPECT_EQ(maxBytes, 921600u);
  std::vector<uint32_t> read;
  for (const FakeRequest& r : service->Requests()) {
    if (r.record.message == QelMsg::REG_READ) read.push_back(r.record.param1);
  }
  ASSERT_GE(service->RequestCount(), before + 4);
  const std::vector<uint32_t> order = {QEL_REG_PIX_X, QEL_REG_PIX_Y, QEL_REG_COLOR_MODE, QEL_REG_MAX_IMAGE};
  ASSERT_GE(read.size(), 4u);
  EXPECT_EQ(std::vector<uint32_t>(read.end() - 4, read.end()), order);
  EXPECT_EQ(Copy(QEL_REG_PIX_X), 640u);
  EXPECT_EQ(Copy(QEL_REG_MAX_IMAGE), 921600u);

  service->SetRegister(QEL_REG_MAX_IMAGE, 65536);
  maxBytes = 0;
  EXPECT_EQ(QelGetImageSize(&maxBytes), 0u);
  EXPECT_EQ(maxBytes, 65536u);
  EXPECT_EQ(QelGetImageSize(nullptr), kNullPointer);
  EXPECT_EQ(Qel00000055(&width, nullptr, &mode, &maxBytes), kNullPointer);
}

// The fullest buffer: the library's TD buffer at 40 % with nothing waiting
// in the service averages to 20; which streams count follows registers 148
// and 149; the device FIFO (word 14) wins the index when it is fuller.
TEST_F(ApiStatus, MemoryUsed) {
  StartAndOpen();
  const uint64_t fortyPercent = uint64_t{QEL_DATA_CHANNEL_BYTES} * 2 / 5 + 64;
  ASSERT_EQ(service->FillChannel(QEL_CHANNEL_TD, fortyPercent), fortyPercent);
  ASSERT_TRUE(WaitUntil([&] { return QelApi().Link().BytesAvailable(QEL_CHANNEL_TD) == fortyPercent; }));
  struct Row {
    uint32_t td, fd, fifo;
    uint32_t percent, index;
  };
  const Row rows[] = {
      {1, 0, 0, 20, 4},
      {1, 1, 0, 10, 4},
      {0, 1, 0, 0, 4},
      {0, 0, 0, 0, 4},
      {1, 0, 30, 20, 1},
  };
  for (const Row& row : rows) {
    QelApi().RegisterSet(QEL_REG_TD_EN, row.td);
    QelApi().RegisterSet(QEL_REG_FD_EN, row.fd);
    uint16_t block[16] = {};
    block[14] = static_cast<uint16_t>(row.fifo);
    service->SetDeviceBlock(block);
    ASSERT_TRUE(QelApi().Link().Monitor().RequestUpdate());
    uint32_t percent = 0, index = 9;
    EXPECT_EQ(Qel00000056(&percent, &index), 0u);
    EXPECT_EQ(percent, row.percent) << row.td << row.fd << " fifo " << row.fifo;
    EXPECT_EQ(index, row.index) << row.td << row.fd << " fifo " << row.fifo;
    uint32_t only = 0;
    EXPECT_EQ(QelGetMemoryPercentUsed(&only), 0u);
    EXPECT_EQ(only, row.percent);
  }
  uint32_t percent = 0;
  EXPECT_EQ(Qel00000056(&percent, nullptr), kNullPointer);
  EXPECT_EQ(QelGetMemoryPercentUsed(nullptr), kNullPointer);
}

// Exactly the 16 words of the device status block, n = 1.
TEST_F(ApiStatus, DeviceStatusWords) {
  StartAndOpen();
  uint16_t block[16];
  for (uint16_t i = 0; i < 16; ++i) block[i] = static_cast<uint16_t>(0x1100 + i);
  service->SetDeviceBlock(block);
  ASSERT_TRUE(QelApi().Link().Monitor().RequestUpdate());
  constexpr uint16_t kCanary = 0xA5A5;
  uint16_t words[20];
  std::fill(std::begin(words), std::end(words), kCanary);
  uint32_t n = 0;
  ASSERT_EQ(Qel00000120(words, &n), 0u);
  EXPECT_EQ(n, 1u);
  // Words 12, 13 and 15 are the service's own buffer figures.
  for (const int i : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14}) EXPECT_EQ(words[i], block[i]) << i;
  for (int i = 16; i < 20; ++i) EXPECT_EQ(words[i], kCanary) << i;
  EXPECT_EQ(Qel00000120(nullptr, &n), kNullPointer);
  EXPECT_EQ(Qel00000120(words, nullptr), kNullPointer);
}

}  // namespace
