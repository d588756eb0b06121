#include "tests/api/link_fixture.h"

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

uint32_t LinkFixture::LargestTimeoutDuring(const std::function<void()>& op) {
  std::atomic<bool> done{false};
  mLargestTimeout.store(0);
  std::thread sampler([&] {
    while (!done.load()) {
      mLargestTimeout.store(std::max(mLargestTimeout.load(), link->ReadTimeoutMs()));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const bool sampling = WaitUntil([&] { return mLargestTimeout.load() != 0; });
  try {
    if (sampling) op();
  } catch (...) {
    done.store(true);
    sampler.join();
    throw;
  }
  done.store(true);
  sampler.join();
  EXPECT_TRUE(sampling) << "the sampler of the link's wait did not start";
  return mLargestTimeout.load();
}

FakeReply LinkFixture::SlowReplySeenWith(uint32_t wait) {
  FakeReply slow;
  slow.delayMs = 150;
  slow.until = [this, wait] { return mLargestTimeout.load() >= wait; };
  return slow;
}

void LinkFixture::Refresh() { ASSERT_TRUE(link->Monitor().RequestUpdate()); }
