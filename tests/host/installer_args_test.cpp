// The service program's command line as a program of its own, one row per
// command: what it printed, its exit status, and the control code that the
// running service (the real program under the service manager, with a
// private root and ports) took from it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/scm/scm.h"
#include "tests/host/installer_programs.h"
#include "tests/service/scm_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"

namespace {

const std::string kOptions =
    "Options:\n -install\n -uninstall\n -version\n -power <on|off>\n -flash <options>\n -help\n";
const std::string kContact = "Contact ORV for details on the flash options.\n";
const std::string kLog = "C:\\Program Files\\Orvane\\QelAccess\\Logfiles\\qelsvc.log";
const std::string kSent = "Sent to QelService: ";
const std::string kFound = " (the device is found and loaded again).\n";

// The announcement, the control, and the display of a progress file that
// the test makes (as the service's flash maintenance would) once the
// service took the control.
std::string LongOperation(const std::string& announcement) {
  return "\n" + announcement + " This may take several seconds.\nCheck " + kLog +
         " for progress.\n\n\r  progress: 100% complete\n";
}

struct Row {
  std::vector<std::string> args;
  uint32_t control;  // the code the service takes; 0: none is sent
  std::string output;
  int status;
};

TEST(InstallerArgsTest, EachCommandPrintsSendsAndEndsAsItShould) {
  InstalledRoot root;
  const std::vector<Row> rows = {
      {{"-Version"}, 0, "Service Version 3.2.5\n", 0},
      // Options ignore case, their values do not.
      {{"-power", "On"}, 0, kOptions, 2},
      {{"-power", "ON"}, 136, "Sent to QelService: power the devices on.\n", 0},
      {{"-power", "0"}, 137, "Sent to QelService: power the devices off.\n", 0},
      {{"-power"}, 0, kOptions, 2},
      {{"-flash", "reference"}, 144, kSent + "start the device from the reference flash" + kFound, 0},
      {{"-flash", "default"}, 145, kSent + "start the device from the main flash" + kFound, 0},
      {{"-flash", "config"}, 146, LongOperation("Updating array configuration data."), 0},
      {{"-flash", "upgrade"}, 147, LongOperation("Installing new flash program."), 0},
      {{"-flash", "restore"}, 148, LongOperation("Restoring flash from backup."), 0},
      {{"-flash", "Reference"}, 0, kContact, 2},
      {{"-flash"}, 0, kContact, 2},
      // Help asked for is no mistake.
      {{"-help"}, 0, kOptions, 0},
      {{"--help"}, 0, kOptions, 0},
      {{"-H"}, 0, kOptions, 0},
      {{"-x"}, 0, kOptions, 2},
      {{"--helpme"}, 0, kOptions, 2},
  };

  // The first command installs the service the others reach.
  {
    ChildProcess install(QEL_SERVICE_PROGRAM, {"-INSTALL"});
    EXPECT_EQ(install.Wait(), 0);
    EXPECT_EQ(install.Output(), "QelService is installed.\n");
  }
  RunningService service(root);
  ASSERT_TRUE(service.WaitRunning());

  std::vector<uint32_t> sent;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.size() > 1 ? row.args[0] + " " + row.args[1] : row.args[0]);
    ChildProcess command(QEL_SERVICE_PROGRAM, row.args);
    if (row.control != 0) {
      sent.push_back(row.control);
      // One code at a time: the mailbox keeps only the latest.
      ASSERT_TRUE(WaitUntil([&] { return root.TakenControls().size() == sent.size(); })) << root.Log();
      if (!row.output.empty()) root.MakeProgressFile(100);
    }
    EXPECT_EQ(command.Wait(), row.status);
    EXPECT_EQ(command.Output(), row.output);
  }
  // Nothing else reached the service.
  EXPECT_EQ(root.TakenControls(), sent);
  EXPECT_EQ(service.Stop(), 0);
}

}  // namespace
