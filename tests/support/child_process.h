// A program of the test run in its own process, with its standard output on
// a pipe, for tests whose peer is another process (killed, silent, or one of
// several). The child inherits the environment (QEL_ROOT, QEL_PORT_BASE).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts path with the arguments (argv[0] is the path).
  ChildProcess(const std::string& path, std::vector<std::string> args);
  // Kills the child when it still runs.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // True once the child printed the line (counting lines already seen from
  // `from` on), within the limit; `at` gets the time the line was read.
  bool WaitForLine(const std::string& line, int limitMs = 15000, size_t from = 0, Clock::time_point* at = nullptr);
  // Lines printed so far (as read by the last call).
  const std::vector<std::string>& Lines() const { return mLines; }
  // Everything printed so far (as read by the last call), byte for byte.
  std::string Output() const;
  // How often the line was printed, counting all output available now.
  size_t Count(const std::string& line);

  // Waits up to limitMs for the child to end; its exit status (-1 when it
  // did not end or was killed by a signal). Reads all it printed.
  int Wait(int limitMs = 30000);
  // SIGTERM, then the exit status.
  int Terminate(int limitMs = 30000);
  void Kill();

 private:
  // Reads what is available within limitMs into mLines; false on end of output.
  bool ReadSome(int limitMs);

  pid_t mPid = -1;
  int mOut = -1;
  std::string mPartial;
  std::vector<std::string> mLines;
  std::vector<Clock::time_point> mTimes;
};
