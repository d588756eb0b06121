// Installing, removing and reaching the service through its program's
// command line, and the program started by hand, each as separate
// processes on a private root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>

#include "platform/scm/scm.h"
#include "tests/host/installer_programs.h"
#include "tests/service/scm_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kName = "QelService";

struct Result {
  int status;
  std::string output;
};

// The program finds the test's root through the inherited environment, so an InstalledRoot must be
// alive here. The output is taken only after the process has ended.
Result RunProgram(std::vector<std::string> args) {
  ChildProcess program(QEL_SERVICE_PROGRAM, std::move(args));
  const int status = program.Wait();
  return {status, program.Output()};
}

// An empty file name gives the service's own folder, which the tests use to see that a removal
// left nothing behind.
std::string ServiceFile(const InstalledRoot& root, const char* file) {
  return root.Root().Path() + "/scm/services/" + kName + "/" + file;
}

// The permission bits of a folder, or 0 when the path is missing or is no directory. lstat keeps a
// symbolic link to a folder from passing as one.
mode_t FolderMode(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
  return st.st_mode & 07777;
}

// 0 when there is no file, so two missing files compare as equal; a caller has to know that the
// file exists.
ino_t Inode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(InstallerLifecycleTest, InstallsOnceAndRemovesAStoppedService) {
  InstalledRoot root;
  const std::string temp = root.Root().Map("C:\\Program Files\\Orvane\\QelAccess\\Temp");
  const std::string logs = root.Root().Map("C:\\Program Files\\Orvane\\QelAccess\\Logfiles");
  const std::string dump = root.Root().Map("C:\\temp");
  // The folders are the install's to make; a Temp folder that anyone may
  // write to (where anyone could plant a flash image) is narrowed.
  fs::remove_all(logs);
  // chmod is not cut by the umask, so the folder surely starts with the group and other write bits
  // that the install has to clear: 0777 & 022 is 022, 0755 & 022 is 0.
  ASSERT_EQ(::chmod(temp.c_str(), 0777), 0);

  const Result install = RunProgram({"-install"});
  EXPECT_EQ(install.status, 0);
  EXPECT_EQ(install.output, "QelService is installed.\n");
  for (const std::string& folder : {temp, logs, dump}) {
    SCOPED_TRACE(folder);
    // A missing folder gives mode 0, which would pass the write-bit test below, so existence needs
    // a check of its own.
    EXPECT_NE(FolderMode(folder), 0u);
    EXPECT_EQ(FolderMode(folder) & 022, 0u);
  }
  EXPECT_EQ(ReadFileText(ServiceFile(root, "config")),
            "DisplayName=QEL Data Access\nServiceType=16\nStartType=2\nErrorControl=1\nBinaryPathName=\"" +
                fs::canonical(QEL_SERVICE_PROGRAM).string() +
                "\"\nLoadOrderGroup=\nDependencies=\nServiceStartName=NT AUTHORITY\\LocalService\n");
  const std::string actions = ServiceFile(root, "failure_actions");
  EXPECT_EQ(ReadFileText(actions), "ResetPeriod=86400\nActions=1/2000,1/2000,0/2000\nFailureActionsOnNonCrashFailures=1\n");

  // A second install fails at the registration and sets no failure actions
  // (they are written by replacing the file).
  const ino_t actionsFile = Inode(actions);
  const Result again = RunProgram({"-install"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.output, "Failed.\nUnable to install QelService. Error: The specified service already exists.\n");
  // Equal contents would not reveal a rewrite with the same text; a file put in its place has
  // another inode. The text check above has shown that the file exists, so this does not compare 0
  // with 0.
  EXPECT_EQ(Inode(actions), actionsFile);

  // Not running: removed without stopping.
  const Result remove = RunProgram({"-uninstall"});
  EXPECT_EQ(remove.status, 0);
  EXPECT_EQ(remove.output, "QelService is removed.\n");
  EXPECT_FALSE(fs::exists(ServiceFile(root, "")));

  const Result gone = RunProgram({"-UNINSTALL"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.output, "Unable to access service. Error: The specified service does not exist as an installed service.\n");
}

TEST(InstallerLifecycleTest, UninstallStopsARunningServiceFirst) {
  InstalledRoot root;
  ASSERT_EQ(RunProgram({"-install"}).status, 0);
  RunningService service(root);
  // Without this wait the uninstall could meet a service that is still starting, and the test
  // would not cover the stop of a running one.
  ASSERT_TRUE(service.WaitRunning());

  const Result remove = RunProgram({"-uninstall"});
  EXPECT_EQ(remove.status, 0);
  EXPECT_TRUE(std::regex_match(remove.output, std::regex("Stopping QelService\\.\\.*\nQelService is stopped\\.\n"
                                                          "QelService is removed\\.\n")))
      << remove.output;
  EXPECT_EQ(service.Wait(), 0);
  EXPECT_FALSE(fs::exists(ServiceFile(root, "")));
  EXPECT_NE(root.Log().find("Service stopped.\n"), std::string::npos);
}

TEST(InstallerLifecycleTest, AControlToAServiceThatDoesNotRunFailsWithoutProgress) {
  InstalledRoot root;
  ASSERT_EQ(RunProgram({"-install"}).status, 0);
  const std::string notSent = "Failed.\nUnable to send message to service. Error: The service has not been started.\n";

  const Result power = RunProgram({"-power", "off"});
  EXPECT_EQ(power.status, 1);
  EXPECT_EQ(power.output, notSent);

  // Even where a finished operation left its progress file.
  root.MakeProgressFile(100);
  // If the program looked at the progress file although the control failed, it would show 100%
  // complete; the expected text ends at the failure instead.
  const Result upgrade = RunProgram({"-flash", "upgrade"});
  EXPECT_EQ(upgrade.status, 1);
  EXPECT_EQ(upgrade.output,
            "\nInstalling new flash program. This may take several seconds.\nCheck C:\\Program "
            "Files\\Orvane\\QelAccess\\Logfiles\\qelsvc.log for progress.\n" +
                notSent);

  // With the registration gone the next command fails on reaching the service, before it sends
  // anything, hence another message than notSent.
  ASSERT_EQ(RunProgram({"-uninstall"}).status, 0);
  const Result unknown = RunProgram({"-flash", "default"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.output,
            "Unable to access service. Error: The specified service does not exist as an installed service.\n");
}

TEST(InstallerLifecycleTest, StartedByHandItSaysHowToRunItAndFails) {
  InstalledRoot root;
  // InstalledRoot keeps QEL_SCM_SERVICE out of the environment, which is what makes this a start
  // by hand.
  const Result byHand = RunProgram({});
  EXPECT_EQ(byHand.status, 1);
  EXPECT_EQ(byHand.output,
            "QelService runs as a service: install it with \"QelService -install\", then start it under the service "
            "control manager, or by hand with QEL_SCM_SERVICE=QelService in its environment.\n");
  // The system error goes to the log; the printed text, compared whole above, holds just the
  // advice.
  EXPECT_NE(root.Log().find("Error launching service: The service process could not connect to the service "
                            "controller. (system error 1063)"),
            std::string::npos)
      << root.Log();
}

}  // namespace
