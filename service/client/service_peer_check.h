// QelServicePeerCheck: whom the service lets take one of its channels.
//
// Any local process can connect to a port on 127.0.0.1. Without a check, a
// process of another user could hold a channel of the service (the status
// reply port, for instance), reconnecting whenever dropped, read what is
// meant for the client and keep the real client out; and a process that
// listens first on a port the service connects to (status requests,
// requests) would feed it requests as if from the client. So the service
// takes a connection on its channels only from, and connects only to, a
// process of an allowed user: the service's own (effective) user, root, and
// the members of one group. The service names the group at start-up: the
// group that owns its root folder ($QEL_ROOT, default /var/lib/qelaccess),
// which is the installing user's group when "QelService -install" creates
// the folder; an administrator lets the users of a group in by giving the
// folder to that group (chgrp), or lets a user in by adding it to the
// folder's group.
//
// A connection whose owner cannot be found (netlink unavailable, the peer
// already gone) is refused, as one of a user not allowed: the check fails
// closed. Refusals are logged as Error lines, one per user per minute with
// the count of the others, and beyond the 64 users remembered one a minute
// for all further users (QelRefusalLog), so that a flood of connections, of
// however many users, cannot wash the log away. A refused connection stays
// cheap: the group database is read once a second per refused user at most
// (each reading opens and parses the user and group files), so a change of
// the group takes effect within a second.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "common/channel/peer_check.h"
#include "platform/sockets/refusal_log.h"

class QelServicePeerCheck final : public QelPeerCheck {
 public:
  // The check of the service's channels (QelServiceDllInterface gives it to
  // its collection). It admits everyone until Require is called: the service
  // program calls it once at start-up, before any channel opens, while tests
  // that build the service's classes in their own process leave it off.
  static QelServicePeerCheck& Process();

  // From now on only root, this process's effective user and the members of
  // `group` (-1: no group) are admitted.
  void Require(gid_t group);
  // Admits everyone again (tests).
  void AdmitAnyone();

  // The connecting process's user on a port the service listens on; on a
  // port the service connects to, the user of the listening process (the
  // owner of the accepted end). A refusal names the port and the user, or
  // why the user is unknown.
  bool Admit(int fd, int32_t port, End end) override;

 private:
  // Whether `uid` is allowed; a refusal found in the group database within
  // the last second is taken from memory.
  bool Allowed(uid_t uid);

  std::atomic<bool> mRequired{false};
  std::atomic<gid_t> mGroup{static_cast<gid_t>(-1)};
  QelRefusalLog mRefusals;
  struct Refused {
    uid_t uid;
    gid_t group;
    std::chrono::steady_clock::time_point at;
  };
  static constexpr size_t kRefusedRemembered = 8;
  static constexpr std::chrono::steady_clock::duration kRefusedKept = std::chrono::seconds(1);
  std::mutex mRefusedMutex;
  Refused mRefused[kRefusedRemembered]{};
  size_t mNextRefused = 0;
};
