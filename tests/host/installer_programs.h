// The service program run as separate processes for tests of its command
// line: a private root that the programs share, and the service itself
// running under the service manager.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/service/scm_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"

// A private QEL_ROOT (with the installation's folders) and a port block,
// both inherited by the programs this test starts; QEL_SCM_SERVICE is not.
class InstalledRoot {
 public:
  InstalledRoot();

  const TempRoot& Root() const { return mRoot; }
  std::string Log() const { return ReadFileText(mRoot.LogFile()); }
  // The user control codes the service took, in order (from its log).
  std::vector<uint32_t> TakenControls() const;
  // Starts a flash operation's progress file anew, at `percent` bytes, as
  // the service's flash maintenance does.
  void MakeProgressFile(int percent) const;

 private:
  TempRoot mRoot;
  ScopedEnv mRootEnv;
  ScopedEnv mNoService;
};

// The service program started as the service it is (QEL_SCM_SERVICE set).
class RunningService {
 public:
  explicit RunningService(const InstalledRoot& root);

  // Awaits the running state that the service reports.
  bool WaitRunning();
  // Awaits the end of the process: its exit status (-1 when it did not end).
  int Wait() { return mProcess->Wait(); }
  // SIGTERM (a stop), then the exit status.
  int Stop() { return mProcess->Terminate(); }

 private:
  std::optional<ChildProcess> mProcess;
};
