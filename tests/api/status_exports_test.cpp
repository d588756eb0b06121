// The status and version exports against the fake service, one process per
// case (the monitor, the status word and QEL live once per process).
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstring>

#include "api/include/QelApi.h"
#include "common/config/config_collection.h"
#include "common/runtime/status_bits.h"
#include "tests/api/api_object_fixture.h"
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

}  // namespace
