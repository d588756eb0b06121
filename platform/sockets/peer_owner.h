// Who is at the other end of a loopback TCP connection, who holds a
// loopback port, and the rule of group membership that the service applies
// to its clients.
//
// Any local process can connect to a port on 127.0.0.1, and any can listen on
// a free one. The owner of a socket comes from the kernel's socket table
// (socket diagnostics over netlink): for a connection, the uid of the socket
// at the other end, found by the connection's address pair; for a port, the
// uid of the socket that listens on it (or, without a listener, of any socket
// bound to it), in either address family. What the channels make of it is
// the business of each side's peer check (common/channel/peer_check.h).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// The owner of the loopback TCP socket at the other end of `fd`, a connected
// IPv4 socket. found is false when it cannot be looked up; error then holds
// the errno value of the failure (ENOENT: no such socket in the table).
struct QelPeerOwner {
  bool found = false;
  uid_t uid = 0;
  int error = 0;
};
QelPeerOwner QelLoopbackPeerOwner(int fd);

// The owner of the socket that holds loopback port `port`: the listener on
// it (127.0.0.1, the wildcard address, or IPv6 with IPv4 mapped in), else
// any other socket bound to it. found is false when there is none, or the
// table cannot be read (error: the errno value).
QelPeerOwner QelLoopbackPortHolder(int32_t port);

// "port P is held by a process of user NAME (UID)": the holder of a port in
// words, as every message that names one puts it.
std::string QelHeldPortText(int32_t port, uid_t holder);
// The same for whatever holds loopback port `port` now (QelLoopbackPortHolder);
// "port P is in use" when its holder cannot be found.
std::string QelPortInUseText(int32_t port);
// The owners of the processes' sockets that connect to loopback port `port`
// now: handshakes under way (a connect that a full queue holds back waits
// so) and connections made, of either address family; one entry per user,
// the user with the most such sockets first. Sockets that their process
// has closed already have no owner left and are not counted. Empty when
// there are none or the table cannot be read.
std::vector<uid_t> QelLoopbackPortClients(int32_t port);

// True when the other end of the connection `fd` has closed it (or shut
// down its sending side) or reset it already, whatever it sent before.
bool QelPeerHasClosed(int fd);

// Whether a process of user `uid` may connect: root, `self`, or a member of
// `group` (its primary group, or listed in the group database).
bool QelPeerUserAllowed(uid_t uid, uid_t self, gid_t group);

// "name (uid)" of a user, or just the number when it has no name; the same
// for a group.
std::string QelUserText(uid_t uid);
std::string QelGroupText(gid_t gid);
