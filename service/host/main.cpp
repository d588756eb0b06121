// QelService: without arguments the service itself, run by the service
// control manager; with arguments its command line.
//
// Exit status: 0 done; 1 the service could not run, or the command's action
// failed; 2 an option the command line does not know; 3 a flash operation
// whose end the progress display did not see (QelServiceInstaller).
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <utility>

#include "common/runtime/last_error.h"
#include "common/runtime/log.h"
#include "platform/paths/qel_paths.h"
#include "platform/scm/scm.h"
#include "service/client/service_peer_check.h"
#include "service/host/service_handler.h"
#include "service/host/service_installer.h"

namespace {

constexpr const char* kServiceName = "QelService";

// Channels of the service take connections only from processes of root, of
// the service's own user and of the members of the group that owns the root
// folder: another local user could otherwise hold a channel and read what
// is meant for the client. Without the folder, only root and the service's
// own user.
void RequireAllowedClients() {
  const std::string root = QelPathsRoot();
  struct stat folder {};
  gid_t group = static_cast<gid_t>(-1);
  if (::stat(root.c_str(), &folder) == 0) {
    group = folder.st_gid;
    LogInfoMessage("Clients allowed: root, user " + std::to_string(::geteuid()) + " and the members of group " +
                   std::to_string(group) + " (the group of " + root + ")");
  } else {
    LogErrorMessage("Root folder " + root + " not found: clients allowed only of root and of user " +
                    std::to_string(::geteuid()));
  }
  QelServicePeerCheck::Process().Require(group);
}

// Runs the service until it stops; false when it could not run.
bool RunService() {
  RequireAllowedClients();
  DWORD error = 0;
  std::string why;  // what the handler found, after the error's own text
  try {
    // The handler waits for its worker when it goes, so a worker that still
    // runs after a shutdown reported the service stopped ends first.
    QelServiceHandler handler(kServiceName);
    if (!QelServiceHandler::Connect(&handler)) {
      error = GetLastError();
    } else {
      // A start refused (its ports held): the service ran only to report
      // itself stopped with the error.
      QelServiceHandler::StartRefusal refusal = handler.StartFailure();
      error = refusal.error;
      why = std::move(refusal.reason);
    }
  } catch (QelErrorCode e) {
    // The worker thread could not be created.
    error = e;
  }
  if (error == 0) return true;
  // The reason in words, with its number: "Unknown system error" and a bare
  // number tell the person starting the service nothing.
  ErrorSet(error);
  char reason[256];
  LastErrorString(reason, sizeof reason);
  const std::string line = "Error launching service: " + std::string(reason) + (why.empty() ? "" : ": " + why) +
                           " (system error " + std::to_string(error) + ")";
  LogErrorMessage(line);
  if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
    // Started by hand rather than by the service control manager.
    std::printf("%s runs as a service: install it with \"%s -install\", then start it under the service control "
                "manager, or by hand with QEL_SCM_SERVICE=%s in its environment.\n",
                kServiceName, kServiceName, kServiceName);
  } else {
    // Whoever started it (scripts/sim-service shows this output) learns why.
    std::fprintf(stderr, "%s: %s\n", kServiceName, line.c_str());
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // A client that goes away must not end the service with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  // Nor a file-size limit (ulimit -f) with SIGXFSZ: the write past it fails
  // instead, and the data log stops as on a full disk.
  std::signal(SIGXFSZ, SIG_IGN);
  if (argc < 2) return RunService() ? QelServiceInstaller::kExitDone : QelServiceInstaller::kExitFailed;
  return QelServiceInstaller(kServiceName).ParseArgs(argc, argv);
}
