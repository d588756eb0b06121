// Helpers for tests of the service manager and of the service under it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/scm/scm.h"

// Sets (or, with nullopt, removes) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string mName;
  std::optional<std::string> mOld;
};

// Registers a service the way the installer does; fails the test otherwise.
void RegisterTestService(const std::string& name, const std::string& binaryPath = "/bin/true");

// One control through a fresh handle with every right. 0 or the error.
DWORD SendControl(const std::string& name, DWORD control, SERVICE_STATUS* status = nullptr);

// The published status (fails the test when it cannot be read).
SERVICE_STATUS QueryStatus(const std::string& name);

// Polls the published status until it shows `state`; false after 30 s.
bool WaitForState(const std::string& name, DWORD state);

// Polls `done` every few ms; false after 30 s.
bool WaitUntil(const std::function<bool()>& done);

// Runs `fn`; a call still running after 60 s is a hang: the test program
// reports it and aborts rather than waiting for the test time-out.
void WithinDeadline(const char* what, const std::function<void()>& fn);

// Runs a dispatcher on a thread of its own and keeps its result.
class DispatcherThread {
 public:
  explicit DispatcherThread(std::function<BOOL()> run);
  ~DispatcherThread();
  DispatcherThread(const DispatcherThread&) = delete;
  DispatcherThread& operator=(const DispatcherThread&) = delete;

  // Joins and answers the dispatcher's result; `error` is its last error.
  BOOL Join(DWORD* error = nullptr);

 private:
  BOOL mResult = 0;
  DWORD mError = 0;
  std::thread mThread;
};
