/*
 * Runs a small service on a dispatcher thread inside the test process and checks the owners, modes
 * and contents of the scm folder and its run subfolder. A test registers the service first, then
 * changes the folders on disk, and only then starts a dispatcher, whose outcome depends on what it
 * finds there. ServiceMain and Handler share one global status handle: the first stores it, and
 * both report through it. One test follows a start and stop that succeed; the other expects errno
 * values as the Win32 error and no socket.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "platform/scm/scm.h"
#include "tests/platform/folder_events.h"
#include "tests/platform/platform_test_support.h"
#include "tests/service/scm_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kName = "ScmFolderService";
// Serves as both uid and gid in the chown calls. It must differ from the user running the tests,
// or the foreign-owner cases would set up nothing foreign.
constexpr uid_t kOtherUser = 65534;

std::atomic<SERVICE_STATUS_HANDLE> gHandle{nullptr};

void Report(DWORD state) {
  SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, state, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
  SetServiceStatus(gHandle.load(), &status);
}

DWORD Handler(DWORD control, DWORD /*eventType*/, LPVOID /*data*/, LPVOID /*context*/) {
  // There is no work to wind down, so the handler reports the final state itself; ServiceMain has
  // long returned by then.
  if (control == SERVICE_CONTROL_STOP) Report(SERVICE_STOPPED);
  return 0;
}

void ServiceMain(DWORD /*argc*/, LPSTR* /*argv*/) {
  // The handle has to be stored before the first report, because Report reads it from the global.
  gHandle.store(RegisterServiceCtrlHandlerExA(kName, Handler, nullptr));
  if (gHandle.load() != nullptr) Report(SERVICE_RUNNING);
}

BOOL RunDispatcher() {
  // The table takes a writable char pointer, so the name is copied by hand here and must stay
  // equal to kName.
  char name[] = "ScmFolderService";
  SERVICE_TABLE_ENTRYA table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherA(table);
}

// Runs the dispatcher until it gives up, and answers its error (0 when the
// service ran after all: it is stopped again, so that a wrong answer fails
// the test instead of hanging it).
DWORD DispatcherError() {
  std::atomic<bool> ended{false};
  DispatcherThread dispatcher([&] {
    const BOOL ok = RunDispatcher();
    ended.store(true);
    return ok;
  });
  // Either outcome ends the wait. It is an EXPECT because a fatal assertion cannot be used in a
  // function that returns a value.
  EXPECT_TRUE(WaitUntil([&] { return ended.load() || QueryStatus(kName).dwCurrentState == SERVICE_RUNNING; }));
  if (!ended.load()) SendControl(kName, SERVICE_CONTROL_STOP);
  DWORD error = 0;
  return dispatcher.Join(&error) ? 0 : error;
}

class ScmRunFolderTest : public ::testing::Test {
 protected:
  std::string Scm() const { return mRoot.Path() + "/scm"; }
  std::string Run() const { return Scm() + "/run"; }

  PrivateRoot mRoot;
  ScopedEnv mServiceName{"QEL_SCM_SERVICE", kName};
  ScopedEnv mArgs{"QEL_SCM_ARGS", std::nullopt};
};

TEST_F(ScmRunFolderTest, TheControlSocketIsNeverInPlaceWithWiderRightsAndWideFoldersOfOursAreNarrowed) {
  // No umask: a socket bound in place would be open to everyone until its
  // chmod.
  ScopedUmask open(0);
  RegisterTestService(kName);
  // Folders of an older installation, writable by everyone.
  ASSERT_EQ(::chmod(Scm().c_str(), 0777), 0);
  ASSERT_EQ(::mkdir(Run().c_str(), 0777), 0);
  // Sets the mode regardless of any umask that mkdir applied.
  ASSERT_EQ(::chmod(Run().c_str(), 0777), 0);
  // The watch needs an existing folder and must begin before the dispatcher starts, or the
  // socket's arrival would go unseen.
  FolderEvents events(Run());

  DispatcherThread dispatcher(RunDispatcher);
  ASSERT_TRUE(WaitForState(kName, SERVICE_RUNNING));
  const std::string socket = std::string(kName) + ".sock";
  const std::vector<std::string> created = events.Created();
  // A bind at the final name would show up as a creation; a rename into place shows up as a move.
  EXPECT_EQ(std::count(created.begin(), created.end(), socket), 0);
  const std::vector<std::string> moved = events.MovedIn();
  EXPECT_EQ(std::count(moved.begin(), moved.end(), socket), 1);
  EXPECT_EQ(ModeOf(Run() + "/" + socket), 0660);
  EXPECT_EQ(ModeOf(Scm()), 0755);
  EXPECT_EQ(ModeOf(Run()), 0750);
  // Nothing but the run files is left in the folder.
  for (const auto& entry : fs::directory_iterator(Run())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == socket || name == std::string(kName) + ".lock" || name == std::string(kName) + ".status")
        << name;
  }
  EXPECT_EQ(SendControl(kName, SERVICE_CONTROL_STOP), 0u);
  EXPECT_TRUE(dispatcher.Join());
}

TEST_F(ScmRunFolderTest, FoldersThatOthersCouldChangeAreRefused) {
  RegisterTestService(kName);
  const std::string elsewhere = mRoot.Path() + "/elsewhere";
  enum class Setup { RunIsLink, RunIsForeign, ScmIsForeign };
  const struct {
    const char* what;
    Setup setup;
    DWORD error;
  } cases[] = {
      {"run folder is a link", Setup::RunIsLink, ENOTDIR},
      // Another owner needs root to set up; CI runs as root.
      {"run folder of another user", Setup::RunIsForeign, EPERM},
      {"scm folder of another user", Setup::ScmIsForeign, EPERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // On a symlink this removes the link and not its target, so the target folder is removed
    // separately.
    fs::remove_all(Run());
    fs::remove_all(elsewhere);
    // Undoes the foreign owner a previous case may have left. Without root it still succeeds,
    // since it names the current owner.
    ASSERT_EQ(::chown(Scm().c_str(), ::geteuid(), ::getegid()), 0);
    if (c.setup != Setup::RunIsLink && ::geteuid() != 0) {
      std::cout << "skipped without root: " << c.what << "\n";
      continue;
    }
    switch (c.setup) {
      case Setup::RunIsLink:
        ASSERT_TRUE(fs::create_directory(elsewhere));
        ASSERT_EQ(::symlink(elsewhere.c_str(), Run().c_str()), 0);
        break;
      case Setup::RunIsForeign:
        ASSERT_TRUE(fs::create_directory(Run()));
        ASSERT_EQ(::chown(Run().c_str(), kOtherUser, kOtherUser), 0);
        break;
      case Setup::ScmIsForeign: ASSERT_EQ(::chown(Scm().c_str(), kOtherUser, kOtherUser), 0); break;
    }
    EXPECT_EQ(DispatcherError(), c.error);
    // In the link case this path leads through the link, and the emptiness check below also
    // catches files of other names.
    EXPECT_FALSE(fs::exists(Run() + "/" + kName + ".sock"));
    if (c.setup == Setup::RunIsLink) {
      EXPECT_TRUE(fs::is_empty(elsewhere));
    }
  }
  // A registration needs the same of the registry folders.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(Scm().c_str(), kOtherUser, kOtherUser), 0);
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
    ASSERT_NE(scm, nullptr);
    EXPECT_EQ(CreateServiceA(scm, "OtherService", nullptr, SERVICE_QUERY_STATUS, SERVICE_WIN32_OWN_PROCESS,
                             SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, "/bin/true", nullptr, nullptr, nullptr, nullptr,
                             nullptr),
              nullptr);
    // Read before the handle is closed, as a further call may replace the last error.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EPERM));
    CloseServiceHandle(scm);
  }
}

}  // namespace
