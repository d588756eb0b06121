// The control exchange between ControlService and a running dispatcher: one
// request and one reply per connection on the service's SOCK_SEQPACKET
// socket. Internal to the manager.
#pragma once

#include <sys/un.h>

#include <cstdint>
#include <string>

#include "platform/scm/scm.h"

inline constexpr uint32_t kScmRequestMagic = 0x51534352;  // "QSCR"
inline constexpr uint32_t kScmReplyMagic = 0x51534341;    // "QSCA"

struct ScmRequest {
  uint32_t magic;
  uint32_t control;
  uint32_t eventType;
};

struct ScmReply {
  uint32_t magic;
  uint32_t rc;  // 0 or the error number the caller receives
  SERVICE_STATUS status;
};

// The socket address of a path; ENAMETOOLONG when it does not fit.
inline int ScmSocketAddress(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return ENAMETOOLONG;
  path.copy(address.sun_path, path.size());
  return 0;
}
