/*
 * Checks the service registry through the files it keeps below a temporary root and through the
 * error each call leaves. Services are created, opened, configured and deleted by handle, and the
 * tests compare the stored text and the last error with what is expected. No dispatcher runs here:
 * controls meet services that were never started, or one whose leftover run files are written by
 * hand. A last test covers the call that gives the running program's path.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/kernel/module_path.h"
#include "platform/scm/scm.h"
#include "tests/service/scm_fixture.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;

namespace {

// Holds a manager handle with the rights to connect and create for the length of each test. mRoot
// is constructed before SetUp opens the manager, so the temporary root exists by then.
class ScmRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { mScm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE); }
  void TearDown() override { CloseServiceHandle(mScm); }

  // The access given here is what the returned handle may do later; it is not part of the stored
  // configuration.
  SC_HANDLE Create(const char* name, DWORD access = SERVICE_ALL_ACCESS) {
    return CreateServiceA(mScm, name, "QEL Data Access", access, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                          SERVICE_ERROR_NORMAL, "\"/opt/qel/QelService\"", nullptr, nullptr, nullptr,
                          "NT AUTHORITY\\LocalService", nullptr);
  }
  std::string ServiceDir(const std::string& name) const { return mRoot.Path() + "/scm/services/" + name; }

  TempRoot mRoot;
  SC_HANDLE mScm = nullptr;
};

TEST_F(ScmRegistryTest, CreateExistsOpenDeleteCycle) {
  SC_HANDLE created = Create("QelService");
  ASSERT_NE(created, nullptr) << GetLastError();
  // One key per line, in a fixed order. The numbers are the API's constants: 16 for a process of
  // its own, 2 for automatic start, 1 for normal error control. Parameters passed as null are
  // written as empty values. The quotes belong to the path and are kept.
  EXPECT_EQ(ReadFileText(ServiceDir("QelService") + "/config"),
            "DisplayName=QEL Data Access\n"
            "ServiceType=16\n"
            "StartType=2\n"
            "ErrorControl=1\n"
            "BinaryPathName=\"/opt/qel/QelService\"\n"
            "LoadOrderGroup=\n"
            "Dependencies=\n"
            "ServiceStartName=NT AUTHORITY\\LocalService\n");

  SetLastError(0);
  // The first handle is still open; the name alone decides that the service exists.
  EXPECT_EQ(Create("QelService"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);

  SC_HANDLE opened = OpenServiceA(mScm, "QelService", DELETE | SERVICE_QUERY_STATUS);
  ASSERT_NE(opened, nullptr) << GetLastError();
  // Registered but never started: stopped, and controls find no service.
  SERVICE_STATUS status{};
  ASSERT_TRUE(QueryServiceStatus(opened, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(status.dwWin32ExitCode, 0u);
  // 136 lies in the range of user-defined controls, 128 to 255. It passes the check of the control
  // code and fails only because nothing runs.
  EXPECT_EQ(SendControl("QelService", 136), ERROR_SERVICE_NOT_ACTIVE);
  EXPECT_EQ(SendControl("QelService", SERVICE_CONTROL_STOP), ERROR_SERVICE_NOT_ACTIVE);

  // The entry goes at once, although two handles to the service are still open.
  ASSERT_TRUE(DeleteService(opened)) << GetLastError();
  EXPECT_FALSE(fs::exists(ServiceDir("QelService")));
  EXPECT_EQ(OpenServiceA(mScm, "QelService", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  // A handle kept from before the deletion finds nothing to delete.
  EXPECT_FALSE(DeleteService(created));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);

  // Both handles outlive the service they named and still have to be closed.
  EXPECT_TRUE(CloseServiceHandle(created));
  EXPECT_TRUE(CloseServiceHandle(opened));
  // A closed handle is refused, never used.
  EXPECT_FALSE(CloseServiceHandle(opened));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBADF));
  EXPECT_FALSE(QueryServiceStatus(opened, &status));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBADF));
}

TEST_F(ScmRegistryTest, NamesThatCouldLeaveTheRegistryAreRefused) {
  // Empty and dot names, both kinds of slash, control characters, and a name of 257 characters,
  // one more than the 256 the Windows API allows.
  const std::string names[] = {"", ".", "..", "../escape", "a/b", "a\\b", "line\nbreak", "tab\tname",
                               std::string(257, 'n')};
  for (const auto& name : names) {
    SetLastError(0);
    EXPECT_EQ(Create(name.c_str()), nullptr) << name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL)) << name;
    // Opening refuses the name as invalid too, rather than reporting a service that does not
    // exist.
    EXPECT_EQ(OpenServiceA(mScm, name.c_str(), SERVICE_QUERY_STATUS), nullptr) << name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL)) << name;
  }
  EXPECT_EQ(Create(nullptr), nullptr);
  // Nothing was made anywhere below the root.
  for (const auto& entry : fs::recursive_directory_iterator(mRoot.Path())) {
    EXPECT_TRUE(entry.is_directory()) << entry.path();
    // The services directory itself may exist: the text searched for ends in a slash, so it
    // matches only something inside that directory.
    EXPECT_EQ(entry.path().string().find("/scm/services/"), std::string::npos) << entry.path();
  }
  // Texts that would add lines to the registry file are refused too.
  EXPECT_EQ(CreateServiceA(mScm, "Svc", "two\nlines", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                           SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, "/bin/true", nullptr, nullptr, nullptr, nullptr,
                           nullptr),
            nullptr);
  // The name "Svc" is a good one; the line break in the display name alone causes the refusal, and
  // no directory is left behind.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));
  EXPECT_FALSE(fs::exists(ServiceDir("Svc")));
}

// Each case opens the service with every right except one and makes the call that needs it. A
// refusal therefore shows that this one right is checked.
TEST_F(ScmRegistryTest, EveryCallChecksTheRightsOfItsHandle) {
  SC_HANDLE full = Create("QelService");
  ASSERT_NE(full, nullptr);
  CloseServiceHandle(full);
  SC_HANDLE connectOnly = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  SetLastError(0);
  EXPECT_EQ(CreateServiceA(connectOnly, "Other", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                           SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, "/bin/true", nullptr, nullptr, nullptr, nullptr,
                           nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(EACCES));

  // The delay is in milliseconds, while the reset period in the next record is in seconds: 86400
  // is one day.
  SC_ACTION restart[] = {{SC_ACTION_RESTART, 2000}};
  SERVICE_FAILURE_ACTIONSA actions{86400, nullptr, nullptr, 1, restart};
  SERVICE_FAILURE_ACTIONS_FLAG flag{1};
  SERVICE_STATUS status{};
  struct Case {
    const char* what;
    DWORD access;  // everything but the right the call needs
    std::function<BOOL(SC_HANDLE)> call;
  } cases[] = {
      {"config", SERVICE_ALL_ACCESS & ~SERVICE_CHANGE_CONFIG,
       [&](SC_HANDLE h) { return ChangeServiceConfig2A(h, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag); }},
      // Restart actions need the right to start the service as well.
      {"restart action", SERVICE_ALL_ACCESS & ~SERVICE_START,
       [&](SC_HANDLE h) { return ChangeServiceConfig2A(h, SERVICE_CONFIG_FAILURE_ACTIONS, &actions); }},
      {"query", SERVICE_ALL_ACCESS & ~SERVICE_QUERY_STATUS, [&](SC_HANDLE h) { return QueryServiceStatus(h, &status); }},
      {"delete", SERVICE_ALL_ACCESS & ~DELETE, [&](SC_HANDLE h) { return DeleteService(h); }},
      {"stop", SERVICE_ALL_ACCESS & ~SERVICE_STOP,
       [&](SC_HANDLE h) { return ControlService(h, SERVICE_CONTROL_STOP, &status); }},
      {"user control", SERVICE_ALL_ACCESS & ~SERVICE_USER_DEFINED_CONTROL,
       [&](SC_HANDLE h) { return ControlService(h, 136, &status); }},
      {"interrogate", SERVICE_ALL_ACCESS & ~SERVICE_INTERROGATE,
       [&](SC_HANDLE h) { return ControlService(h, SERVICE_CONTROL_INTERROGATE, &status); }},
  };
  for (const auto& c : cases) {
    // The right to connect is enough to open a service; what the handle may do comes from the
    // access asked for here.
    SC_HANDLE h = OpenServiceA(connectOnly, "QelService", c.access);
    ASSERT_NE(h, nullptr);
    SetLastError(0);
    EXPECT_FALSE(c.call(h)) << c.what;
    // The service is not running, yet the control cases answer EACCES and not
    // ERROR_SERVICE_NOT_ACTIVE: the rights are checked before the state.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EACCES)) << c.what;
    CloseServiceHandle(h);
  }
  // The refused calls left no trace: the service was not deleted, and no failure actions were
  // written.
  EXPECT_TRUE(fs::exists(ServiceDir("QelService")));
  EXPECT_FALSE(fs::exists(ServiceDir("QelService") + "/failure_actions"));
  CloseServiceHandle(connectOnly);
}

TEST_F(ScmRegistryTest, FailureActionsAreStoredAndPartlyUpdated) {
  // SERVICE_START is needed besides SERVICE_CHANGE_CONFIG because the list below contains restart
  // actions.
  SC_HANDLE h = Create("QelService", SERVICE_QUERY_STATUS | SERVICE_START | SERVICE_CHANGE_CONFIG);
  ASSERT_NE(h, nullptr);
  // Each action is stored as type/delay, restart being 1 and none being 0, which gives
  // "1/2000,1/2000,0/2000".
  SC_ACTION list[] = {{SC_ACTION_RESTART, 2000}, {SC_ACTION_RESTART, 2000}, {SC_ACTION_NONE, 2000}};
  char empty[] = "";
  SERVICE_FAILURE_ACTIONSA actions{86400, empty, empty, 3, list};
  ASSERT_TRUE(ChangeServiceConfig2A(h, SERVICE_CONFIG_FAILURE_ACTIONS, &actions)) << GetLastError();
  // Set by a call of its own but kept in the same file, so each of the two calls must preserve
  // what the other wrote.
  SERVICE_FAILURE_ACTIONS_FLAG flag{1};
  ASSERT_TRUE(ChangeServiceConfig2A(h, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag)) << GetLastError();
  const std::string file = ServiceDir("QelService") + "/failure_actions";
  EXPECT_EQ(ReadFileText(file),
            "ResetPeriod=86400\nActions=1/2000,1/2000,0/2000\nRebootMsg=\nCommand=\nFailureActionsOnNonCrashFailures=1\n");

  // A null list keeps the actions and their reset period; a null text keeps
  // that text.
  char message[] = "rebooting";
  // The period of 5 is ignored because the list is null, so the file keeps 86400. Only RebootMsg
  // changes, and the null command leaves Command as it was.
  SERVICE_FAILURE_ACTIONSA textOnly{5, message, nullptr, 0, nullptr};
  ASSERT_TRUE(ChangeServiceConfig2A(h, SERVICE_CONFIG_FAILURE_ACTIONS, &textOnly));
  flag.fFailureActionsOnNonCrashFailures = 0;
  ASSERT_TRUE(ChangeServiceConfig2A(h, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag));
  EXPECT_EQ(ReadFileText(file),
            "ResetPeriod=86400\nActions=1/2000,1/2000,0/2000\nRebootMsg=rebooting\nCommand=\n"
            "FailureActionsOnNonCrashFailures=0\n");

  // Other levels, a null record and unknown action types change nothing.
  SC_ACTION bad[] = {{static_cast<SC_ACTION_TYPE>(9), 1}};
  // Has a reset period and a list of its own, so a record accepted in part would show in the file.
  SERVICE_FAILURE_ACTIONSA badActions{1, nullptr, nullptr, 1, bad};
  EXPECT_FALSE(ChangeServiceConfig2A(h, SERVICE_CONFIG_FAILURE_ACTIONS, &badActions));
  EXPECT_FALSE(ChangeServiceConfig2A(h, 1, &flag));
  EXPECT_FALSE(ChangeServiceConfig2A(h, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, nullptr));
  // Belongs to the last of the three calls, the one with the null record.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));
  EXPECT_NE(ReadFileText(file).find("Actions=1/2000,1/2000,0/2000\n"), std::string::npos);
  CloseServiceHandle(h);
}

// Handles carry their kind: one of the wrong kind, or null, gives EBADF. A manager on another
// machine is refused as an invalid argument, since only the local one can be opened.
TEST_F(ScmRegistryTest, WrongHandlesAndRemoteManagersAreRefused) {
  SC_HANDLE service = Create("QelService");
  ASSERT_NE(service, nullptr);
  SERVICE_STATUS status{};
  // A manager handle where a service handle belongs, and the reverse.
  EXPECT_FALSE(QueryServiceStatus(mScm, &status));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBADF));
  EXPECT_EQ(OpenServiceA(service, "QelService", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBADF));
  EXPECT_FALSE(ControlService(nullptr, 136, &status));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBADF));
  EXPECT_EQ(OpenSCManagerA("otherhost", nullptr, SC_MANAGER_CONNECT), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));
  CloseServiceHandle(service);
}

TEST_F(ScmRegistryTest, AServiceWhoseProcessVanishedReadsAsStoppedAbnormally) {
  // The registry entry must exist, or opening the service would fail before its run files are
  // looked at.
  RegisterTestService("QelService");
  // The run files of a dispatcher that died while running: its last report
  // says running, its lock is free and its socket file is left behind.
  const std::string run = mRoot.Path() + "/scm/run";
  fs::create_directories(run);
  // Begins with the service type, the state and the accepted controls. 0x45 is there to be
  // dropped: a service without a process must read as accepting nothing.
  const uint32_t words[8] = {SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, 0x45, 0, 0, 0, 0, 1};
  std::ofstream(run + "/QelService.status", std::ios::binary).write(reinterpret_cast<const char*>(words), sizeof words);
  // The file exists but nobody holds a lock on it, which is how a dead dispatcher is told from a
  // living one.
  std::ofstream(run + "/QelService.lock").put('\0');
  // Binding creates the socket file and closing the descriptor does not remove it, so a path stays
  // behind on which nobody listens.
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = run + "/QelService.sock";
  // At most one byte less than the field is copied into a zeroed structure, so the path stays
  // terminated.
  socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);

  const SERVICE_STATUS status = QueryStatus("QelService");
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  // The stored words say running with exit code 0; the abnormal end is worked out when the status
  // is read.
  EXPECT_EQ(status.dwWin32ExitCode, ERROR_PROCESS_ABORTED);
  EXPECT_EQ(status.dwControlsAccepted, 0u);
  // The leftover socket file must not make the caller wait or see a connection error; the service
  // simply counts as not active.
  EXPECT_EQ(SendControl("QelService", 136), ERROR_SERVICE_NOT_ACTIVE);
}

// The expected path comes from the /proc/self/exe link, so the test holds wherever the program was
// built.
TEST(ModulePath, IsTheRunningProgramCutToTheBuffer) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  char buffer[PATH_MAX];
  // The returned length leaves out the terminating null.
  EXPECT_EQ(GetModuleFileNameA(nullptr, buffer, sizeof buffer), self.size());
  EXPECT_EQ(buffer, self);

  char small[8];
  SetLastError(0);
  // A path that does not fit returns the full buffer size, 8, and not the length copied. The
  // buffer then holds 7 characters and the null, and the last error tells the cut from a path that
  // fits.
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), sizeof small);
  EXPECT_EQ(std::string(small), self.substr(0, 7));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENAMETOOLONG));

  EXPECT_EQ(GetModuleFileNameA(nullptr, nullptr, 10), 0u);
  // Any non-null module is refused, since only the running program itself can be asked for; the
  // buffer's address merely serves as such a value.
  EXPECT_EQ(GetModuleFileNameA(buffer, buffer, sizeof buffer), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));
}

}  // namespace
