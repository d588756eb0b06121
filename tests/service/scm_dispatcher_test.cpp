/*
 * Runs a recording service under the dispatcher inside the test process and checks what the
 * service manager's callers see of it. The dispatcher blocks on a thread of its own while the test
 * thread sends controls and reads the published status. ServiceMain finds the fixture's
 * TestService through gService, and the handler gets the same object as its context. The two sides
 * meet at that object's mutex and condition variable: busy tells the test that the handler is
 * held, and released lets a held handler or start go on.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/scm/scm.h"
#include "tests/service/scm_fixture.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;

namespace {

// RunDispatcher's table and the socket paths in the tests spell this name out again, so they must
// change together.
constexpr const char* kName = "ScmTestService";
// Controls of the test service: answered 0, answered 87, answered 120, and
// one that keeps the handler busy until the test lets it go.
constexpr DWORD kControlOk = 200;
constexpr DWORD kControlAnswer87 = 202;
constexpr DWORD kControlNotImplemented = 203;
constexpr DWORD kControlBusy = 201;

// A service that records what reaches it. Service main and the handler are
// plain functions, so they find it through one pointer.
struct TestService {
  // Guards args, controls, busy and released. registerAs, holdStart and holdStop are read without
  // it, so a test sets them before it starts the dispatcher's thread.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> args;
  std::vector<DWORD> controls;
  SERVICE_STATUS_HANDLE handle = nullptr;
  const char* registerAs = kName;
  bool holdStart = false;   // stay start-pending until released
  bool holdStop = false;    // stay stop-pending, handler busy, until released
  // A held STOP sets it too. Nothing clears it, so a test can wait for it only once.
  bool busy = false;        // the busy control is in the handler
  bool released = false;    // lets a held start or a busy handler go on

  // Claims to accept STOP alone, whatever the state, which is why PAUSE and SHUTDOWN are refused
  // before they reach the handler. The exit codes stay 0.
  void Report(DWORD state) {
    SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, state, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
    SetServiceStatus(handle, &status);
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }
  // Uses the release up, so the next hold waits again. A Release that comes before the wait is not
  // lost, because the flag stays set until a waiter takes it.
  void WaitReleased() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return released; });
    released = false;
  }
  std::vector<DWORD> Controls() {
    std::lock_guard<std::mutex> lock(mutex);
    return controls;
  }
};

// Set by SetUp, before a test body can start a dispatcher.
TestService* gService = nullptr;

// Records the control before it chooses an answer, so the list also shows controls that the
// handler itself turns down. The lock ends before the switch because WaitReleased takes the same
// mutex.
DWORD Handler(DWORD control, DWORD /*eventType*/, LPVOID /*data*/, LPVOID context) {
  auto* s = static_cast<TestService*>(context);
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->controls.push_back(control);
  }
  switch (control) {
    case SERVICE_CONTROL_STOP:
      s->Report(SERVICE_STOP_PENDING);
      // STOP_PENDING is published before busy is set, so a test woken by busy already reads the
      // pending state.
      if (s->holdStop) {
        {
          std::lock_guard<std::mutex> lock(s->mutex);
          s->busy = true;
          s->changed.notify_all();
        }
        s->WaitReleased();
      }
      // Reported before the handler returns, so the caller that sent STOP finds SERVICE_STOPPED in
      // the status it gets back.
      s->Report(SERVICE_STOPPED);
      return 0;
    case kControlAnswer87: return 87;
    case kControlNotImplemented: return ERROR_CALL_NOT_IMPLEMENTED;
    case kControlBusy: {
      {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->busy = true;
        s->changed.notify_all();
      }
      s->WaitReleased();
      return 0;
    }
    default: return 0;
  }
}

// Returns as soon as the service runs; from then on the service lives through its handler until a
// STOP. The arguments are recorded first, so they show that service main was entered even when the
// start is held or the registration fails.
void ServiceMain(DWORD argc, LPSTR* argv) {
  TestService* s = gService;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->args.assign(argv, argv + argc);
  }
  s->handle = RegisterServiceCtrlHandlerExA(s->registerAs, Handler, s);
  if (s->handle == nullptr) return;
  s->Report(SERVICE_START_PENDING);
  if (s->holdStart) s->WaitReleased();
  s->Report(SERVICE_RUNNING);
}

// Blocks while the service runs. The name is a local array because the table takes a writable
// string, and the null entry ends the table.
BOOL RunDispatcher() {
  char name[] = "ScmTestService";
  SERVICE_TABLE_ENTRYA table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherA(table);
}

// Gives each test a fresh root, service record and environment. A DispatcherThread local to a test
// body is joined before TearDown clears gService.
class ScmDispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override { gService = &mService; }
  void TearDown() override { gService = nullptr; }

  TempRoot mRoot;
  TestService mService;
  ScopedEnv mServiceName{"QEL_SCM_SERVICE", kName};
  // Removed so that arguments from the surrounding environment cannot reach service main.
  ScopedEnv mArgs{"QEL_SCM_ARGS", std::nullopt};
};

// An unset variable, or one naming a service other than the table's, fails as a missing connection
// to the manager. With the right name but no registry entry, the error says that the service does
// not exist.
TEST_F(ScmDispatcherTest, StartsOnlyAsARegisteredServiceNamedByTheEnvironment) {
  struct Case {
    std::optional<std::string> env;
    bool registered;
    DWORD error;
  } cases[] = {
      {std::nullopt, true, ERROR_FAILED_SERVICE_CONTROLLER_CONNECT},
      {"OtherService", true, ERROR_FAILED_SERVICE_CONTROLLER_CONNECT},
      {kName, false, ERROR_SERVICE_DOES_NOT_EXIST},
  };
  for (const auto& c : cases) {
    if (c.registered) RegisterTestService(kName);
    ScopedEnv env("QEL_SCM_SERVICE", c.env);
    SetLastError(0);
    EXPECT_FALSE(RunDispatcher());
    EXPECT_EQ(GetLastError(), c.error) << c.env.value_or("(unset)");
    // Service main was not entered in any of the refused starts.
    EXPECT_TRUE(mService.args.empty());
    // Without this the second case would register a name that exists, and the third would find the
    // service registered.
    fs::remove_all(mRoot.Path() + "/scm");
  }
}

TEST_F(ScmDispatcherTest, ControlsReachTheHandlerAndItsAnswerComesBack) {
  RegisterTestService(kName);
  DispatcherThread dispatcher(RunDispatcher);
  ASSERT_TRUE(WaitForState(kName, SERVICE_RUNNING));
  // Only owner and group may connect, and so send controls.
  struct stat st {};
  ASSERT_EQ(::stat((mRoot.Path() + "/scm/run/ScmTestService.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);

  struct Case {
    DWORD control;
    DWORD error;
  } cases[] = {
      {kControlOk, 0},
      {kControlAnswer87, 87},
      // The handler's "not implemented" reaches the caller as "not valid".
      {kControlNotImplemented, ERROR_INVALID_SERVICE_CONTROL},
      {SERVICE_CONTROL_INTERROGATE, 0},
      // Not accepted, or never sent by a caller: the handler never sees them.
      {SERVICE_CONTROL_PAUSE, ERROR_INVALID_SERVICE_CONTROL},
      {SERVICE_CONTROL_SHUTDOWN, ERROR_INVALID_SERVICE_CONTROL},
      {SERVICE_CONTROL_POWEREVENT, ERROR_INVALID_SERVICE_CONTROL},
      {300, ERROR_INVALID_SERVICE_CONTROL},
  };
  for (const auto& c : cases) {
    SERVICE_STATUS status{};
    // The status is filled in for refused controls too: 300 answers ERROR_INVALID_SERVICE_CONTROL
    // and still shows SERVICE_RUNNING.
    EXPECT_EQ(SendControl(kName, c.control, &status), c.error) << c.control;
    EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING) << c.control;
  }
  // Eight controls were sent and four arrived. 203 is among them although its caller saw the same
  // error as for PAUSE, so only this list tells a handler's refusal from the dispatcher's.
  EXPECT_EQ(mService.Controls(),
            (std::vector<DWORD>{kControlOk, kControlAnswer87, kControlNotImplemented, SERVICE_CONTROL_INTERROGATE}));

  // One dispatcher per process.
  EXPECT_FALSE(RunDispatcher());
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);

  SERVICE_STATUS status{};
  EXPECT_EQ(SendControl(kName, SERVICE_CONTROL_STOP, &status), 0u);
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  // Joined first, because the socket file is expected to be gone only once the dispatcher has
  // returned. The status outlives it and reads as stopped with exit code 0.
  EXPECT_TRUE(dispatcher.Join());
  EXPECT_FALSE(fs::exists(mRoot.Path() + "/scm/run/ScmTestService.sock"));
  EXPECT_EQ(QueryStatus(kName).dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(QueryStatus(kName).dwWin32ExitCode, 0u);
  EXPECT_EQ(SendControl(kName, kControlOk), ERROR_SERVICE_NOT_ACTIVE);
}

TEST_F(ScmDispatcherTest, AQueryAnswersWhileTheHandlerIsBusy) {
  RegisterTestService(kName);
  DispatcherThread dispatcher(RunDispatcher);
  ASSERT_TRUE(WaitForState(kName, SERVICE_RUNNING));
  // Needs its own thread, since SendControl does not return before the handler has answered.
  std::thread busyCaller([] { EXPECT_EQ(SendControl(kName, kControlBusy), 0u); });
  {
    std::unique_lock<std::mutex> lock(mService.mutex);
    mService.changed.wait(lock, [this] { return mService.busy; });
  }
  // The handler holds the dispatcher's thread; the status still answers.
  EXPECT_EQ(QueryStatus(kName).dwCurrentState, SERVICE_RUNNING);
  // Must come before the join: the caller waits for the handler, and the handler waits for this.
  mService.Release();
  busyCaller.join();
  EXPECT_EQ(SendControl(kName, SERVICE_CONTROL_STOP), 0u);
  EXPECT_TRUE(dispatcher.Join());
}

TEST_F(ScmDispatcherTest, AControlDuringAStopIsRefusedAtOnce) {
  RegisterTestService(kName);
  mService.holdStop = true;
  DispatcherThread dispatcher(RunDispatcher);
  ASSERT_TRUE(WaitForState(kName, SERVICE_RUNNING));
  std::thread stopCaller([] { EXPECT_EQ(SendControl(kName, SERVICE_CONTROL_STOP), 0u); });
  {
    std::unique_lock<std::mutex> lock(mService.mutex);
    mService.changed.wait(lock, [this] { return mService.busy; });
  }
  // The stopping handler holds the dispatcher's thread: a control must not
  // wait for it (it would time out after 30 s), it cannot be taken now.
  EXPECT_EQ(QueryStatus(kName).dwCurrentState, SERVICE_STOP_PENDING);
  EXPECT_EQ(SendControl(kName, kControlOk), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  mService.Release();
  stopCaller.join();
  EXPECT_TRUE(dispatcher.Join());
  // The refused control was not kept for later either; the handler saw the STOP alone.
  EXPECT_EQ(mService.Controls(), std::vector<DWORD>{SERVICE_CONTROL_STOP});
}

// The first argument is the service's name, and each line of the variable adds one more:
// "power\noff" gives three entries. Blanks do not split, and an empty variable counts like an
// unset one.
TEST_F(ScmDispatcherTest, StartArgumentsComeOnePerLine) {
  struct Case {
    std::optional<std::string> env;
    std::vector<std::string> argv;
  } cases[] = {
      {std::nullopt, {kName}},
      {"", {kName}},
      {"power\noff", {kName, "power", "off"}},
      {"flash\nref", {kName, "flash", "ref"}},
      {"one arg with blanks", {kName, "one arg with blanks"}},
  };
  RegisterTestService(kName);
  for (const auto& c : cases) {
    ScopedEnv args("QEL_SCM_ARGS", c.env);
    DispatcherThread dispatcher(RunDispatcher);
    // Service main stores its arguments before it reports running, so after this wait they belong
    // to this round.
    ASSERT_TRUE(WaitForState(kName, SERVICE_RUNNING));
    EXPECT_EQ(SendControl(kName, SERVICE_CONTROL_STOP), 0u);
    EXPECT_TRUE(dispatcher.Join());
    std::lock_guard<std::mutex> lock(mService.mutex);
    EXPECT_EQ(mService.args, c.argv);
  }
}

TEST_F(ScmDispatcherTest, AStopSignalDuringStartStopsTheServiceOnceItRuns) {
  RegisterTestService(kName);
  for (int signal : {SIGTERM, SIGINT}) {
    mService.controls.clear();
    // The wait below takes non-empty arguments as the sign that service main was entered; those of
    // the first round would end it too early.
    mService.args.clear();
    mService.holdStart = true;
    DispatcherThread dispatcher(RunDispatcher);
    // Service main runs once the dispatcher has taken the signals.
    ASSERT_TRUE(WaitUntil([this] {
      std::lock_guard<std::mutex> lock(mService.mutex);
      return !mService.args.empty();
    }));
    // START_PENDING takes no controls, not even one the handler would answer with 0.
    EXPECT_EQ(SendControl(kName, kControlOk), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    // The dispatcher turns the signal into a STOP control; it must not be
    // lost because the service was not yet running.
    ASSERT_EQ(::raise(signal), 0);
    mService.Release();
    EXPECT_TRUE(dispatcher.Join()) << signal;
    EXPECT_EQ(mService.Controls(), std::vector<DWORD>{SERVICE_CONTROL_STOP}) << signal;
    EXPECT_EQ(QueryStatus(kName).dwCurrentState, SERVICE_STOPPED);
  }
  // The signals are the process's own again.
  struct sigaction current {};
  ::sigaction(SIGTERM, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_DFL);
}

// The table names one service and service main registers another. The registration fails, service
// main returns without a report, and the same error becomes the dispatcher's last error and the
// published exit code.
TEST_F(ScmDispatcherTest, AServiceThatCannotRegisterEndsTheDispatcherWithItsError) {
  RegisterTestService(kName);
  mService.registerAs = "AnotherService";
  DWORD error = 0;
  DispatcherThread dispatcher(RunDispatcher);
  EXPECT_FALSE(dispatcher.Join(&error));
  EXPECT_EQ(error, ERROR_SERVICE_NOT_IN_EXE);
  const SERVICE_STATUS status = QueryStatus(kName);
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(status.dwWin32ExitCode, ERROR_SERVICE_NOT_IN_EXE);
  // Without a dispatcher there is nothing to register with.
  EXPECT_EQ(RegisterServiceCtrlHandlerExA(kName, Handler, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_IN_EXE);
}

// A status query may touch the files a starting dispatcher needs. One thread queries without pause
// while the service starts and stops 100 times, and no start may fail for it.
TEST_F(ScmDispatcherTest, StatusQueriesNeverKeepTheServiceFromStarting) {
  RegisterTestService(kName);
  std::atomic<bool> querying{true};
  std::thread poller([&] {
    while (querying.load()) QueryStatus(kName);
  });
  for (int i = 0; i < 100; ++i) {
    DispatcherThread dispatcher(RunDispatcher);
    ASSERT_TRUE(WaitForState(kName, SERVICE_RUNNING)) << i;
    ASSERT_EQ(SendControl(kName, SERVICE_CONTROL_STOP), 0u) << i;
    DWORD error = 0;
    // Joined within the round, since a process can run only one dispatcher at a time.
    ASSERT_TRUE(dispatcher.Join(&error)) << i << ": " << error;
  }
  querying.store(false);
  poller.join();
}

}  // namespace
