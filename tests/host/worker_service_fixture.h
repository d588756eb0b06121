// The worker in-process under the service manager: the service registered
// and started with its dispatcher on a thread of its own, and a client on
// real channels of the test's port block. The test installs the FTDI
// backend before it starts the service.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "service/host/service_handler.h"
#include "tests/host/worker_link.h"
#include "tests/service/scm_fixture.h"
#include "tests/support/temp_root.h"

class WorkerServiceTest : public ::testing::Test {
 protected:
  static constexpr const char* kName = "QelService";

  void SetUp() override;
  // Stops the service and removes the FTDI backend.
  void TearDown() override;

  // Registers and starts the service, then connects the client.
  void StartService();

  std::string Log() const;
  size_t LogCount(const std::string& text) const;
  // Status answers so far that carried QEL_STATUS_SVC_ERROR.
  size_t ErrorAnswers() const;

  TempRoot mRoot;
  ScopedEnv mServiceName{"QEL_SCM_SERVICE", kName};
  WorkerLink mLink;
  std::unique_ptr<QelServiceHandler> mHandler;
  std::unique_ptr<DispatcherThread> mDispatcher;
};
