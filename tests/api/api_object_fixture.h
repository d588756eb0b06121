// The library's exports and its API object QEL against the fake service on
// real channels, in the test process. Each case runs in a process of its own
// (CTest filters one case per run): QEL, the connection monitor and the
// last-call name live once per process.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/exports/export_frame.h"
#include "tests/support/fake_service.h"
#include "tests/support/temp_root.h"

class ApiObjectFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the fake with a configuration of one array and lets the
  // library's monitor connect to it.
  void StartService();
  // StartService, then QelOpen.
  void StartAndOpen();
  // The service reports exactly these of the USB, open and started bits.
  void SetState(uint32_t bits);
  std::vector<FakeRequest> RequestsOf(uint32_t code) const;
  // The codes of every request after the first `from`, in order.
  std::vector<uint32_t> CodesSince(size_t from) const;
  std::string Log() const;
  // The library's copy of a register of the active device.
  static uint32_t Copy(uint32_t reg);

  TempRoot root;
  std::unique_ptr<FakeService> service;
};
