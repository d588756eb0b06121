// Programs that a benchmark starts (the service, its install step).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Starts the program with the arguments (argv[0] is the path), its output
// dropped when quiet; its pid.
pid_t QelBenchSpawn(const std::string& program, const std::vector<std::string>& args, bool quiet);
// Waits for the process: its exit status, -1 when it did not exit.
int QelBenchWait(pid_t pid);
