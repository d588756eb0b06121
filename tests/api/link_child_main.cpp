// api_link_child: a program that holds the library's link as a static
// object, connects, prints "connected" and returns from main while its
// monitor and channel threads still run, as an application that exits
// without disconnecting does.
#include <cstdio>

#include "api/link/dll_service_interface.h"
#include "common/runtime/qel_time.h"

namespace {

QelDllServiceInterface& Link() {
  static QelDllServiceInterface link;
  return link;
}

}  // namespace

int main() {
  Link().InitializeMonitor();
  for (int i = 0; i < 500 && !Link().IsServiceCommunicating(); ++i) SleepMs(20);
  std::printf("%s\n", Link().IsServiceCommunicating() ? "connected" : "not connected");
  std::fflush(stdout);
  return 0;
}
