/*
 * Runs a child program by fork and exec, then reaps it with waitpid, so each pid is waited for
 * once.
 */
#include "bench/support/spawn.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

pid_t QelBenchSpawn(const std::string& program, const std::vector<std::string>& args, bool quiet) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (quiet) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  // A failed fork also arrives here, as -1; a failed exec shows later, as status 127 from
  // QelBenchWait.
  return pid;
}

int QelBenchWait(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
