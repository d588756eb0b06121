// After a gated call has started the connection monitor (no service runs,
// so its thread keeps trying to connect), both ways an application lets go
// of the client library end promptly: dlclose returns, and a process that
// returns from main exits, each within 2 s.
// Usage: api_unload_check LIBRARY. Exit status 0 when both hold.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "tests/support/port_block.h"

namespace {

using GatedFn = uint32_t (*)();

constexpr double kLimitSeconds = 2.0;

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Loads the library and runs one export of mask 0x01, which starts the
// monitor and waits for the service. Null when it cannot be loaded.
void* LoadAndCallGated(const char* path) {
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  void* symbol;
  GatedFn gated;
  if (library == nullptr) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return nullptr;
  }
  symbol = dlsym(library, "Qel000000A0");
  if (symbol == nullptr) {
    fprintf(stderr, "dlsym: %s\n", dlerror());
    return nullptr;
  }
  memcpy(&gated, &symbol, sizeof gated);
  gated();
  return library;
}

}  // namespace

int main(int argc, char** argv) {
  int pipeFds[2];
  pid_t child;
  void* library;
  double start, elapsed;
  char byte = 0;
  int status = 0, failures = 0;
  if (argc != 2) {
    fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
    return 2;
  }
  TestPortBase();  // the monitor's connect attempts go to this process's ports
  if (pipe(pipeFds) != 0) {
    perror("pipe");
    return 1;
  }
  child = fork();
  if (child < 0) {
    perror("fork");
    return 1;
  }
  if (child == 0) {
    // Tells the parent that main is about to return, then exits with the
    // monitor's threads still running.
    close(pipeFds[0]);
    if (LoadAndCallGated(argv[1]) == nullptr) return 1;
    if (write(pipeFds[1], "x", 1) != 1) return 1;
    return 0;
  }
  close(pipeFds[1]);

  library = LoadAndCallGated(argv[1]);
  if (library == nullptr) return 1;
  start = Now();
  if (dlclose(library) != 0) {
    fprintf(stderr, "dlclose: %s\n", dlerror());
    ++failures;
  }
  elapsed = Now() - start;
  printf("dlclose after a gated call: %.3f s\n", elapsed);
  if (elapsed >= kLimitSeconds) ++failures;

  if (read(pipeFds[0], &byte, 1) != 1) {
    fprintf(stderr, "the child ended before its gated call returned\n");
    ++failures;
  }
  start = Now();
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "the child did not exit cleanly (status 0x%x)\n", static_cast<unsigned>(status));
    ++failures;
  }
  elapsed = Now() - start;
  printf("exit after a gated call: %.3f s\n", elapsed);
  if (elapsed >= kLimitSeconds) ++failures;
  return failures == 0 ? 0 : 1;
}
