#include "tests/api/api_object_fixture.h"

#include "api/include/QelApi.h"
#include "common/config/config_collection.h"
#include "common/runtime/status_bits.h"
#include "tests/support/port_block.h"
#include "tests/support/wait_until.h"

extern "C" uint32_t Qel000000A0(void);  // defined with the status queries

namespace {
constexpr uint32_t kStateBits = QEL_STATUS_USB | QEL_STATUS_OPEN | QEL_STATUS_API_IO;

// The service's configuration text of one array with its defaults.
std::string OneArrayXml() {
  QelConfigCollection config;
  config.SetNumDevices(1);
  return config.ToXml();
}
}  // namespace

void ApiObjectFixture::SetUp() { TestPortBase(); }

void ApiObjectFixture::TearDown() { service.reset(); }

void ApiObjectFixture::StartService() {
  service = std::make_unique<FakeService>();
  FakeReply config;
  config.text = OneArrayXml();
  service->Script(QelMsg::REQUEST_CONFIG, config);
  Qel000000A0();
  ASSERT_TRUE(WaitUntil([] { return QelApi().Link().IsServiceCommunicating(); }));
  // The library's readers of the service's channels connect on their own
  // threads after the status link is up; a disconnect before they have
  // returns without waiting for the service to drop the link.
  ASSERT_TRUE(QelApi().Link().WaitClientConnect());
  // The fake's worker notes the client on its own schedule.
  ASSERT_TRUE(WaitUntil([&] { return service->Connects() >= 1; }));
}

void ApiObjectFixture::StartAndOpen() {
  StartService();
  ASSERT_EQ(QelOpen(), 0u);
}

void ApiObjectFixture::SetState(uint32_t bits) {
  service->ClearStatusBits(kStateBits & ~bits);
  service->SetStatusBits(bits);
  ASSERT_TRUE(QelApi().Link().Monitor().RequestUpdate());
}

std::vector<FakeRequest> ApiObjectFixture::RequestsOf(uint32_t code) const {
  std::vector<FakeRequest> found;
  for (const FakeRequest& r : service->Requests()) {
    if (r.record.message == code) found.push_back(r);
  }
  return found;
}

std::vector<uint32_t> ApiObjectFixture::CodesSince(size_t from) const {
  std::vector<uint32_t> codes;
  const std::vector<FakeRequest> all = service->Requests();
  for (size_t i = from; i < all.size(); ++i) codes.push_back(all[i].record.message);
  return codes;
}

std::string ApiObjectFixture::Log() const { return ReadFileText(root.LogFile()); }

uint32_t ApiObjectFixture::Copy(uint32_t reg) { return QelApi().RegisterGet(reg); }
