#include "common/channel/listen_port_check.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/channel/channel_ids.h"
#include "platform/log/platform_log.h"
#include "platform/sockets/peer_owner.h"
#include "platform/sockets/wsa_errors.h"

namespace {

// 0 when a listener of a channel could take the port now: a socket with
// address reuse, as the channels make theirs, bound to 127.0.0.1 and
// listening; else the errno value of the failure.
int TryListen(int32_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  const int one = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int error = 0;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
    error = errno;
  }
  ::close(fd);
  return error;
}

}  // namespace

QelListenPortCheck QelCheckListenPorts(uint32_t side) {
  if (std::string problem = QelPortBaseProblem(); !problem.empty()) return {EINVAL, std::move(problem)};
  for (const QelChannelSpec& row : QelChannelTable()) {
    if (row.writerSide != side) continue;
    const int32_t port = QelChannelPort(row.id);
    const int error = TryListen(port);
    if (error == 0) continue;
    const uint32_t wsa = static_cast<uint32_t>(QelWsaFromErrno(error));
    if (error == EADDRINUSE) return {wsa, QelPortInUseText(port)};
    return {wsa, "port " + std::to_string(port) + " cannot be listened on: " + QelPlatformErrnoText(error)};
  }
  return {};
}
