// QelLibraryPeerCheck: whom the client library's channels talk to, and what
// their connections tell of why the service cannot be reached.
//
// The library listens on two ports for the service to connect (requests,
// status requests) and connects to the service's six. Any local process can
// connect to the first two, or listen first on any of them: a process of
// another user could then read the requests and status polls the library
// sends, answer as if it were the service, or keep the service out. So the
// library takes a connection on its listeners, and talks to a listener it
// connects to, only when the process at the other end belongs to root, to
// the library's own (effective) user, or to the owner of the root folder
// ($QEL_ROOT, default /var/lib/qelaccess): the service's user, since
// "QelService -install" creates the folder as the user that installs and
// runs the service. The owner comes from the kernel's socket table; a
// connection of anyone else, or whose owner cannot be found, is closed at
// once, unread, and logged (QelRefusalLog: one line per user per minute,
// and one a minute for the users beyond those it remembers).
//
// Two things the channels see tell that the service cannot be reached, and
// why (Refusal); the call gate then fails at once instead of waiting out its
// time:
// - a port the library needs is held by a process of a user it does not
//   take: its listener cannot bind the port and the port's holder is such a
//   user, or the listener it connects to belongs to one;
// - the service's listener closes the library's connections the moment they
//   are made (twice in a row, each within a second of being made), while the
//   service's own rule would not admit this process's user. That rule (root,
//   the service's user, the members of the group of the root folder: see
//   QelServicePeerCheck) is applied to this user, with the listener's owner
//   as the service's user and the root folder's group as seen from here.
// A connection of another user to the library's own listeners tells nothing
// of the service: it is closed and the service is waited for as before.
//
// A flood of others' connections can still keep the service's connection
// out for a while when it fills a listener's queue faster than the channel
// empties it: the library's own (the service's connection is turned away)
// or the service's (the library's connection is held back). The channels
// report a queue found full (Crowded); the check then looks, at most once a
// second per port, which users' processes connect to the port (their
// connects under way and connections made; one of another user is the
// flood's). A call that fails for want of the service tells it (Crowding):
// the gate does not fail at once for it, since the service may still get
// through.
//
// Thread-safe: the channels' threads report, the application's thread asks.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/channel/peer_check.h"
#include "platform/sockets/refusal_log.h"

class QelLibraryPeerCheck final : public QelPeerCheck {
 public:
  // A connection that ends within this time of being made ended at once.
  static constexpr uint64_t kAtOnceMs = 1000;
  // Connections ended at once in a row that show the service refusing.
  static constexpr uint32_t kClosedAtOnceInARow = 2;

  bool Admit(int fd, int32_t port, End end) override;
  void PortInUse(int32_t port) override;
  void Listening(int32_t port) override;
  void ClosedByWriter(int32_t port) override;
  void Crowded(int32_t port, End end) override;

  // Why the service cannot be reached, from what the channels saw at or after
  // `sinceMs` (GetTickCount64Ms); empty when nothing they saw tells.
  std::string Refusal(uint64_t sinceMs) const;
  // The flood that crowded a port the link needs at or after `sinceMs`, and
  // whose it is, when one did; empty otherwise.
  std::string Crowding(uint64_t sinceMs) const;

 private:
  // What the channels saw of one port.
  struct Port {
    int32_t port = 0;
    // A process of a user not taken holds it (its listener, or the socket
    // that keeps the library's listener from binding it).
    bool held = false;
    uid_t holder = 0;
    uint64_t heldAtMs = 0;
    // The reader's connection that stands: when it was made, and the owner
    // of the listener it reached.
    bool connected = false;
    uint64_t connectedAtMs = 0;
    uid_t listenerOwner = 0;
    // Connections that the listener closed at once, in a row, and the last.
    uint32_t closedAtOnce = 0;
    uint64_t closedAtMs = 0;
    // A flood at its listener: when it was last seen (0: never) and at which
    // end, when it was last looked who connects to the port, and the user
    // not taken that this look found, if it found one.
    uint64_t crowdedAtMs = 0;
    End crowdedEnd = End::kAccepted;
    uint64_t lookedAtMs = 0;
    bool crowderFound = false;
    uid_t crowder = 0;
  };
  // Who connects to a crowded port is looked at most this often.
  static constexpr uint64_t kLookEveryMs = 1000;

  // Root, this process's user, or the owner of the root folder.
  static bool Takes(uid_t uid);
  // "user U, who is neither root, ..."
  static std::string NotTaken(uid_t uid);
  // Whose the connections of a flood are: "of a process of user U, who is
  // neither root, ...", or "whose user cannot be found".
  static std::string FloodersText(bool found, uid_t crowder);
  // The port's record; the caller holds mMutex.
  Port& At(int32_t port);
  void NoteHeld(int32_t port, uid_t holder);

  mutable std::mutex mMutex;
  std::vector<Port> mPorts;
  QelRefusalLog mRefusals;
};
