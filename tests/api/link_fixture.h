// The library's link against the fake service on real channels, in one
// process: the fake is built first (its status channels open), then the
// link, which connects on InitializeMonitor.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "api/link/dll_service_interface.h"
#include "tests/support/fake_service.h"

class LinkFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Builds the link and waits until it communicates with the fake.
  void Connect();
  // Requests the fake logged with the code.
  std::vector<FakeRequest> RequestsOf(uint32_t code) const;
  // Runs op while sampling the link's reply read time-out every millisecond
  // (the sampler runs before op starts); gives the largest value seen while
  // op ran.
  uint32_t LargestTimeoutDuring(const std::function<void()>& op);
  // A reply 150 ms after the request that, in a LargestTimeoutDuring, also
  // waits until the sampler has seen `wait`: the link sets its wait just
  // after it sent the request, and a reply that came first, or a sampler
  // that a loaded machine did not run in time, would hide it.
  FakeReply SlowReplySeenWith(uint32_t wait);
  // One status exchange, so the link's words show what the fake set.
  void Refresh();

  std::unique_ptr<FakeService> service;
  std::unique_ptr<QelDllServiceInterface> link;

 private:
  std::atomic<uint32_t> mLargestTimeout{0};
};
