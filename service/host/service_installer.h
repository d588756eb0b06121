// The service program's command line: installs and removes the service,
// prints its version, and sends the service's user control codes (power,
// flash image choice, flash maintenance), showing the progress of the long
// flash operations from the service's progress file.
//
// Everything is printed on one stream (standard output unless a test gives
// another). Every command ends with an exit status: 0 done, 1 the action
// failed (the failure is printed), 2 an option or value the command line
// does not know, 3 a flash operation whose end the display did not see (it
// still ran when the display ended, or never showed progress): the
// progress file and the service's log tell how it goes on.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/scm/scm.h"
#include "service/host/progress_file_watch.h"

class QelServiceInstaller {
 public:
  static constexpr int kExitDone = 0;
  static constexpr int kExitFailed = 1;
  static constexpr int kExitUsage = 2;
  static constexpr int kExitNotDone = 3;

  // Seconds the progress of a long flash operation is shown.
  static constexpr int kFlashProgressSeconds = 90;

  // The service name is kept to 31 characters.
  explicit QelServiceInstaller(const char* serviceName, FILE* out = stdout);

  // argv[1] selects the command, without regard to case.
  int ParseArgs(int argc, char** argv);
  // -power <on|off>: the values are exact.
  int ParsePowerArgs(int argc, char** argv);
  // -flash <reference|default|config|upgrade|restore>: the values are exact.
  int ParseFlashArgs(int argc, char** argv);
  void ShowOptions();

  // Sends a user control code to the running service; prints only on failure.
  bool SendServiceMessage(DWORD control);
  // Sends a control that needs no progress display and says what it asks
  // the service for (`request`); the exit status.
  int SendControl(DWORD control, const char* request);
  // Registers the service (not started) after making the folders it needs.
  bool Install();
  // Stops the service when it runs, then removes its registration.
  bool Uninstall();
  // Shows the progress file's percentage once a second for up to `seconds`
  // s, and ends at once with the reason when the service leaves a failure
  // file. The exit status: kExitDone at 100 %, kExitFailed on a failure,
  // kExitNotDone when the display ended without either.
  int WaitService100(int seconds);

  // Notes the progress and failure files left by an earlier operation, so
  // that the display waits for the ones the next operation makes.
  void NoteStaleProgress() { mProgress.NoteStale(); }

 private:
  // Prints the announcement, sends the control and shows its progress.
  int LongFlashOperation(DWORD control, const char* announcement);

  char mName[32];
  FILE* mOut;
  QelProgressFileWatch mProgress;
};
