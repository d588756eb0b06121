// Who is at the other end of a loopback TCP connection, and whether the
// service lets that user take one of its channels.
//
// Any local process can connect to a port on 127.0.0.1. Without a check, a
// process of another user could hold a channel of the service (the status
// reply port, for instance), reconnecting whenever dropped, read what is
// meant for the client and keep the real client out. So the service takes a
// connection on its channels only from a process of an allowed user: the
// service's own (effective) user, root, and the members of one group. The
// service names the group at start-up: the group that owns its root folder
// ($QEL_ROOT, default /var/lib/qelaccess), which is the installing user's
// group when "QelService -install" creates the folder; an administrator lets
// the users of a group in by giving the folder to that group (chgrp).
//
// The owner of the connecting socket comes from the kernel's socket table
// (socket diagnostics over netlink: the uid of the TCP socket whose address
// pair is the accepted connection's, seen from the other side). A connection
// whose owner cannot be found (netlink unavailable, the peer already gone)
// is refused, as one of a user not allowed: the check fails closed. Every
// refusal is logged as an Error entry through the platform log.
//
// The client library installs no check: its channels accept as before.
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

// Process-wide: from now on every connection that a channel accepts must
// come from a process of root, of this process's effective user or of a
// member of `group`. Called once at start-up, before any channel opens.
void QelRequireAllowedPeers(gid_t group);
// Removes the check (tests).
void QelAllowAnyPeer();

// Called by a channel for each connection it accepts (the connecting
// process's user) and, where the service connects to a port that the client
// listens on, for each connection it makes (the user of the listening
// process, who owns the accepted end): true when no check is installed or
// that user is allowed. Otherwise an Error entry names the port and the user
// (or why the user is unknown) and the caller closes the connection at once.
// A refusal repeated within a minute (a peer that keeps reconnecting, or a
// port held by another user that the service keeps trying) is not logged
// again.
bool QelPeerAllowed(int fd, int32_t port);
