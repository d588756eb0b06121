#include "bench/support/cpu_time.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// User plus system time from a stat file of /proc (proc(5)).
double StatCpuSeconds(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return -1;
  char text[1024] = {};
  const size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  // After the command's closing parenthesis: state is field 3, utime and
  // stime are fields 14 and 15.
  const char* close = std::strrchr(text, ')');
  unsigned long long utime = 0, stime = 0;
  if (n == 0 || close == nullptr ||
      std::sscanf(close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) {
    return -1;
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace

double QelClockSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double QelProcessCpuSeconds(long pid) { return StatCpuSeconds("/proc/" + std::to_string(pid) + "/stat"); }

double QelThreadCpuSeconds(long tid) { return StatCpuSeconds("/proc/self/task/" + std::to_string(tid) + "/stat"); }
