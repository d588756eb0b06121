// Who is at the other end of a loopback TCP connection, and the rule of
// group membership that the service applies to its clients.
//
// Any local process can connect to a port on 127.0.0.1, and any can listen on
// a free one. The owner of a socket comes from the kernel's socket table
// (socket diagnostics over netlink): for a connection, the uid of the socket
// at the other end, found by the connection's address pair. What the
// channels make of it is the business of each side's peer check
// (common/channel/peer_check.h).
#pragma once

#include <sys/types.h>

#include <cstdint>

// The owner of the loopback TCP socket at the other end of `fd`, a connected
// IPv4 socket. found is false when it cannot be looked up; error then holds
// the errno value of the failure (ENOENT: no such socket in the table).
struct QelPeerOwner {
  bool found = false;
  uid_t uid = 0;
  int error = 0;
};
QelPeerOwner QelLoopbackPeerOwner(int fd);

// Whether a process of user `uid` may connect: root, `self`, or a member of
// `group` (its primary group, or listed in the group database).
bool QelPeerUserAllowed(uid_t uid, uid_t self, gid_t group);

