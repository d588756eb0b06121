/*
 * Wraps the service manager calls that the tests repeat: registering a service, sending a control,
 * reading its status and waiting for a state. The calls open their own handles and close them
 * again, so a test needs none of its own. DispatcherThread runs the blocking dispatcher beside the
 * test and keeps its result until Join.
 */
#include "tests/service/scm_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : mName(name) {
  // Copied before the change, because setenv may invalidate the pointer that getenv returned.
  if (const char* old = std::getenv(name)) mOld = old;
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (mOld) {
    ::setenv(mName.c_str(), mOld->c_str(), 1);
  } else {
    ::unsetenv(mName.c_str());
  }
}

// The path is stored in quotes. A failed ASSERT leaves only this helper, so the calling test goes
// on.
void RegisterTestService(const std::string& name, const std::string& binaryPath) {
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
  ASSERT_NE(scm, nullptr);
  const std::string quoted = "\"" + binaryPath + "\"";
  SC_HANDLE service = CreateServiceA(scm, name.c_str(), name.c_str(), SERVICE_QUERY_STATUS, SERVICE_WIN32_OWN_PROCESS,
                                     SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, quoted.c_str(), nullptr, nullptr,
                                     nullptr, nullptr, nullptr);
  // Not an ASSERT, so that the manager handle is still closed on failure.
  EXPECT_NE(service, nullptr) << GetLastError();
  if (service != nullptr) CloseServiceHandle(service);
  CloseServiceHandle(scm);
}

DWORD SendControl(const std::string& name, DWORD control, SERVICE_STATUS* status) {
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceA(scm, name.c_str(), SERVICE_ALL_ACCESS);
  DWORD error = 0;
  SERVICE_STATUS local{};
  if (service == nullptr) {
    // Read before the handles are closed, since closing may change the last error.
    error = GetLastError();
  } else if (!ControlService(service, control, status != nullptr ? status : &local)) {
    error = GetLastError();
  }
  if (service != nullptr) CloseServiceHandle(service);
  CloseServiceHandle(scm);
  return error;
}

// When the read fails the status stays zeroed, and state 0 equals none of the service states a
// caller may wait for.
SERVICE_STATUS QueryStatus(const std::string& name) {
  SERVICE_STATUS status{};
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceA(scm, name.c_str(), SERVICE_QUERY_STATUS);
  EXPECT_NE(service, nullptr) << GetLastError();
  if (service != nullptr) {
    EXPECT_TRUE(QueryServiceStatus(service, &status)) << GetLastError();
    CloseServiceHandle(service);
  }
  CloseServiceHandle(scm);
  return status;
}

// Asks before it looks at the deadline, so a condition that already holds returns without
// sleeping.
bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool WaitForState(const std::string& name, DWORD state) {
  return WaitUntil([&] { return QueryStatus(name).dwCurrentState == state; });
}

// Aborts because a thread stuck in fn can be neither joined nor abandoned while it uses this
// frame's locals.
void WithinDeadline(const char* what, const std::function<void()>& fn) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread runner([&] {
    fn();
    done.set_value();
  });
  if (finished.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    std::fprintf(stderr, "%s did not return: hang\n", what);
    std::abort();
  }
  runner.join();
}

// The error is read on the dispatcher's own thread, right after run. mThread is the last member,
// so the result fields are initialised before the thread can write them.
DispatcherThread::DispatcherThread(std::function<BOOL()> run)
    : mThread([this, run = std::move(run)] {
        mResult = run();
        mError = GetLastError();
      }) {}

DispatcherThread::~DispatcherThread() {
  if (mThread.joinable()) mThread.join();
}

// May be called again: later calls find nothing to join and answer the stored values. The join
// also makes the thread's writes visible here.
BOOL DispatcherThread::Join(DWORD* error) {
  if (mThread.joinable()) mThread.join();
  if (error != nullptr) *error = mError;
  return mResult;
}
