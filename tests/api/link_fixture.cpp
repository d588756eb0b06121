#include "tests/api/link_fixture.h"

#include <atomic>
#include <future>
#include <thread>

#include "common/runtime/status_bits.h"
#include "tests/support/port_block.h"
#include "tests/support/wait_until.h"

void LinkFixture::SetUp() {
  TestPortBase();
  service = std::make_unique<FakeService>();
}

void LinkFixture::TearDown() {
  link.reset();
  service.reset();
}

void LinkFixture::Connect() {
  link = std::make_unique<QelDllServiceInterface>();
  link->InitializeMonitor();
  ASSERT_TRUE(WaitUntil([&] { return link->IsServiceCommunicating(); }));
  ASSERT_TRUE(link->WaitClientConnect());
  // The fake's worker notes the client on its own schedule.
  ASSERT_TRUE(WaitUntil([&] { return service->Connects() >= 1; }));
}

std::vector<FakeRequest> LinkFixture::RequestsOf(uint32_t code) const {
  std::vector<FakeRequest> found;
  for (const FakeRequest& r : service->Requests()) {
    if (r.record.message == code) found.push_back(r);
  }
  return found;
}

uint32_t LinkFixture::TimeoutOfTheWait(uint32_t code, uint32_t expected, const std::function<void()>& op) {
  // The link sets the time-out after it sent the request: the fake awaits
  // it before it answers, so that the value is the one of the wait.
  std::atomic<uint32_t> seen{0};
  std::atomic<bool> answered{false};
  FakeReply held;
  held.beforeReply = [&] {
    WaitUntil([&] { return link->ReadTimeoutMs() == expected; }, 5000);
    seen.store(link->ReadTimeoutMs());
    answered.store(true);
  };
  service->Script(code, held);
  const size_t before = RequestsOf(code).size();
  const auto finish = [&] {
    // A link that gave up waiting leaves the fake in the hook for a while;
    // one whose request never came leaves it nothing to do.
    WaitUntil([&] { return answered.load() || RequestsOf(code).size() == before; }, 10000);
    service->Script(code, FakeReply{});
  };
  try {
    op();
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return seen.load();
}

void LinkFixture::Refresh() { ASSERT_TRUE(link->Monitor().RequestUpdate()); }
