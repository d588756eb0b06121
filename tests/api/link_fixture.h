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
  // Runs op, whose request `code` the fake answers only once the link waits
  // for the reply (with `expected` as its read time-out, or after 5 s);
  // gives the read time-out the link held then.
  uint32_t TimeoutOfTheWait(uint32_t code, uint32_t expected, const std::function<void()>& op);
  // One status exchange, so the link's words show what the fake set.
  void Refresh();

  std::unique_ptr<FakeService> service;
  std::unique_ptr<QelDllServiceInterface> link;
};
