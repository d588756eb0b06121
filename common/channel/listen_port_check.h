// Whether the channels a side writes could listen on their ports now: the
// port base is usable and no other socket holds any of the ports. The
// service asks before it starts, so that a start on ports that another
// service or program holds fails, naming the port and its holder, instead of
// running without the link its clients need.
#pragma once

#include <cstdint>
#include <string>

struct QelListenPortCheck {
  // 0 when every port could be listened on; else a system error number: 22
  // (EINVAL) for an unusable QEL_PORT_BASE, the Windows sockets number of
  // the failed bind or listen (10048 for a port in use).
  uint32_t error = 0;
  // Why, in words: QelPortBaseProblem, or "port 21090 is held by a process
  // of user ..." (QelPortInUseText).
  std::string reason;
};

// Binds and listens on each port of the channels whose writer is `side`
// (QEL_SIDE_SERVICE, QEL_SIDE_DLL) at the current base, as their listeners
// do, and closes each at once; stops at the first failure.
QelListenPortCheck QelCheckListenPorts(uint32_t side);
