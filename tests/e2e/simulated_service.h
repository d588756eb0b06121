// QelService installed in a private root and running under the service
// manager on the simulated hardware, for the whole scope of a test.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/host/installer_programs.h"
#include "tests/service/scm_fixture.h"
#include "tests/support/child_process.h"

class SimulatedService {
 public:
  // Installs and starts the service; a test checks HasFatalFailure() after.
  void Start() {
    ChildProcess install(QEL_SERVICE_PROGRAM, {"-install"});
    ASSERT_EQ(install.Wait(), 0) << install.Output();
    mService.emplace(mRoot);
    ASSERT_TRUE(mService->WaitRunning()) << mRoot.Log();
  }
  // Waits until the service has found the device and loaded its
  // configuration: before, an open fails at its gate.
  bool WaitLoaded() const {
    return WaitUntil([&] { return mRoot.Log().find("QEL configuration loaded") != std::string::npos; });
  }
  // SIGTERM (a stop), then the exit status.
  int Stop() { return mService->Stop(); }
  const InstalledRoot& Root() const { return mRoot; }

 private:
  ScopedEnv mBackend{"QEL_FTDI_BACKEND", "sim"};
  InstalledRoot mRoot;
  std::optional<RunningService> mService;
};
