// The whole system for tests of the client library end to end: QelService
// installed in a private root and run on the simulated device, which its
// control channel lets the test unplug and plug; the library's client
// programs run as processes of their own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/host/installer_programs.h"
#include "tests/service/scm_fixture.h"
#include "tests/support/child_process.h"

class LibrarySystem {
 public:
  // Installs the service in a fresh root and starts it.
  LibrarySystem();
  ~LibrarySystem();
  LibrarySystem(const LibrarySystem&) = delete;
  LibrarySystem& operator=(const LibrarySystem&) = delete;

  // Starts the service program (again); a process still there is killed first.
  void StartService();
  // Ends the service at once (SIGKILL) or as a stop (SIGTERM).
  void KillService();
  int StopService();

  // A client program with its arguments.
  static ChildProcess StartClient(std::vector<std::string> args);

  // One command on the simulator's control channel; its one-line answer.
  std::string Simulator(const std::string& command) const;

  // The file whose creation lets a client make its long request.
  std::string GoFile() const { return RootPath() + "/go"; }
  // Mutes the device, so that the service waits on it, and lets the client
  // make its long request; whether the device has taken the request (its
  // answer withheld).
  bool HoldLongRequest(ChildProcess& client) const;

  std::string ServiceLog() const { return mRoot.Log(); }
  std::string LibraryLog() const;
  // Files below the root whose name holds `part`.
  size_t FilesNamed(const std::string& part) const;
  const std::string& RootPath() const { return mRoot.Root().Path(); }

 private:
  ScopedEnv mBackend;
  InstalledRoot mRoot;
  ScopedEnv mControl;
  std::optional<ChildProcess> mService;
};

// The output of a client that failed a check, with both logs, for a test message.
std::string Explain(ChildProcess& client, const LibrarySystem& system);
