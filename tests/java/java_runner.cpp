// Runs one Java test program with its peer: a private QEL_ROOT, a block of
// test ports (QEL_PORT_BASE, inherited by both children), the peer started
// and awaited, then the Java program with this process's output. Exits with
// the Java program's status.
//
//   qel_java_runner [--fake PROGRAM ARGS... | --service [SIM_CONFIG]] -- JAVA ARGS...
//
// With --fake, PROGRAM is the fake service program, awaited until its status
// channels are open and stopped after the Java program ended; both work in
// the private root. With
// --service, QelService is installed and run on the simulated device (one
// default device, or those of the simulator configuration file) until the
// Java program ended.
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/host/installer_programs.h"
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

int WithService(const std::vector<std::string>& simConfig, const std::vector<std::string>& java) {
  ScopedEnv backend("QEL_FTDI_BACKEND", "sim");
  std::optional<ScopedEnv> config;
  if (!simConfig.empty()) config.emplace("QEL_SIM_CONFIG", simConfig.front());
  InstalledRoot root;
  ChildProcess install(QEL_SERVICE_PROGRAM, {"-install"});
  if (install.Wait() != 0) {
    std::fprintf(stderr, "qel_java_runner: -install failed:\n%s\n", install.Output().c_str());
    return 1;
  }
  RunningService service(root);
  if (!service.WaitRunning()) {
    std::fprintf(stderr, "qel_java_runner: the service did not run; its log:\n%s\n", root.Log().c_str());
    return 1;
  }
  const int status = RunInForeground(java);
  if (status != 0) std::fprintf(stderr, "qel_java_runner: the service's log:\n%s\n", root.Log().c_str());
  if (service.Stop() != 0) {
    std::fprintf(stderr, "qel_java_runner: the service did not stop cleanly\n");
    return 1;
  }
  return status;
}

// The fake service program (none when `fake` is empty) with its arguments.
int WithFake(const std::vector<std::string>& fake, const std::vector<std::string>& java) {
  TempRoot root;
  ::setenv("QEL_ROOT", root.Path().c_str(), 1);
  TestPortBase();
  // Both programs work in the root: relative paths of the fake's script and
  // of the Java program land there.
  if (::chdir(root.Path().c_str()) != 0) {
    std::fprintf(stderr, "qel_java_runner: cannot enter %s\n", root.Path().c_str());
    return 1;
  }
  std::unique_ptr<ChildProcess> service;
  if (!fake.empty()) {
    service = std::make_unique<ChildProcess>(fake.front(), std::vector<std::string>(fake.begin() + 1, fake.end()));
    if (!service->WaitForLine("status-open")) {
      std::fprintf(stderr, "qel_java_runner: %s did not open its status channels\n", fake.front().c_str());
      return 1;
    }
  }
  const int status = RunInForeground(java);
  if (service && service->Terminate() != 0) {
    std::fprintf(stderr, "qel_java_runner: the fake service did not stop cleanly\n");
    return 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> peer;
  std::vector<std::string> java;
  std::string mode;
  bool inJava = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!inJava && arg == "--") {
      inJava = true;
    } else if (inJava) {
      java.push_back(arg);
    } else if (mode.empty() && (arg == "--fake" || arg == "--service")) {
      mode = arg;
    } else {
      peer.push_back(arg);
    }
  }
  if (java.empty() || (mode == "--fake" && peer.empty())) {
    std::fprintf(stderr, "usage: qel_java_runner [--fake PROGRAM ARGS... | --service [SIM_CONFIG]] -- JAVA ARGS...\n");
    return 2;
  }
  if (mode == "--service") return WithService(peer, java);
  return WithFake(peer, java);
}
