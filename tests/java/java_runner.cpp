// Runs one Java test program with its peer: a private QEL_ROOT, a block of
// test ports (QEL_PORT_BASE, inherited by both children), the peer started
// and awaited, then the Java program with this process's output. Exits with
// the Java program's status.
//
//   qel_java_runner [--fake PROGRAM ARGS...] -- JAVA ARGS...
//
// With --fake, PROGRAM is the fake service program, awaited until its status
// channels are open and stopped after the Java program ended.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/port_block.h"
#include "tests/support/temp_root.h"

extern char** environ;

namespace {

int RunInForeground(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "qel_java_runner: cannot start %s\n", argv[0]);
    return 1;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  std::fprintf(stderr, "qel_java_runner: %s ended by signal %d\n", argv[0], WTERMSIG(status));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> fake;
  std::vector<std::string> java;
  bool inJava = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!inJava && arg == "--") {
      inJava = true;
    } else if (inJava) {
      java.push_back(arg);
    } else if (arg != "--fake") {
      fake.push_back(arg);
    }
  }
  if (java.empty()) {
    std::fprintf(stderr, "usage: qel_java_runner [--fake PROGRAM ARGS...] -- JAVA ARGS...\n");
    return 2;
  }
  TempRoot root;
  ::setenv("QEL_ROOT", root.Path().c_str(), 1);
  TestPortBase();

  std::unique_ptr<ChildProcess> peer;
  if (!fake.empty()) {
    const std::string program = fake.front();
    peer = std::make_unique<ChildProcess>(program, std::vector<std::string>(fake.begin() + 1, fake.end()));
    if (!peer->WaitForLine("status-open")) {
      std::fprintf(stderr, "qel_java_runner: %s did not open its status channels\n", program.c_str());
      return 1;
    }
  }
  const int status = RunInForeground(java);
  if (peer && peer->Terminate() != 0) {
    std::fprintf(stderr, "qel_java_runner: the peer did not stop cleanly\n");
    return 1;
  }
  return status;
}
