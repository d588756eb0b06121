// QelService: without arguments the service itself, run by the service
// control manager; with arguments its command line.
#include <csignal>
#include <cstdio>

#include "common/runtime/last_error.h"
#include "common/runtime/log.h"
#include "platform/scm/scm.h"
#include "service/host/service_handler.h"

namespace {

constexpr const char* kServiceName = "QelService";

void ShowOptions() {
  std::printf("Options:\n");
  std::printf(" -install\n");
  std::printf(" -uninstall\n");
  std::printf(" -version\n");
  std::printf(" -power <on|off>\n");
  std::printf(" -flash <options>\n");
  std::printf(" -help\n");
}

void RunService() {
  DWORD error = 0;
  try {
    QelServiceHandler handler(kServiceName);
    if (!QelServiceHandler::Connect(&handler)) error = GetLastError();
  } catch (QelErrorCode e) {
    // The worker thread could not be created.
    error = e;
  }
  if (error != 0) {
    ErrorSet(error);
    LogErrorMessageSystem("Error launching service: ", error);
  }
}

}  // namespace

int main(int argc, char** /*argv*/) {
  // A client that goes away must not end the service with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  if (argc < 2) {
    RunService();
  } else {
    ShowOptions();
  }
  return 0;
}
