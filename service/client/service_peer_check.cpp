/*
 * Admits or refuses one connection by the user at its other end. Once Require has run, Admit finds
 * that user and asks Allowed, which tries root and the service's own user, then recent refusals,
 * then the group lookup. Admissions are not remembered, so a group member is looked up at each
 * connection.
 */
#include "service/client/service_peer_check.h"

#include <unistd.h>

#include <string>

#include "platform/log/platform_log.h"
#include "platform/sockets/peer_owner.h"

QelServicePeerCheck& QelServicePeerCheck::Process() {
  // Never destroyed: channels of static objects may still ask during exit.
  static auto* check = new QelServicePeerCheck;
  return *check;
}

void QelServicePeerCheck::Require(gid_t group) {
  // Stored before the flag, so a thread that sees the check required also sees this group.
  mGroup.store(group);
  mRequired.store(true);
}

void QelServicePeerCheck::AdmitAnyone() { mRequired.store(false); }

bool QelServicePeerCheck::Admit(int fd, int32_t port, End) {
  if (!mRequired.load()) return true;
  const QelPeerOwner owner = QelLoopbackPeerOwner(fd);
  if (!owner.found) {
    mRefusals.Refused(QelRefusalLog::kUnknownUser, [&] {
      return "Connection on port " + std::to_string(port) +
             " refused: the user of the process at the other end cannot be found (" +
             QelPlatformErrnoText(owner.error) + ")";
    });
    return false;
  }
  if (Allowed(owner.uid)) return true;
  mRefusals.Refused(owner.uid, [&] {
    return "Connection on port " + std::to_string(port) + " refused: user " + std::to_string(owner.uid) +
           " may not use the service";
  });
  return false;
}

bool QelServicePeerCheck::Allowed(uid_t uid) {
  const uid_t self = ::geteuid();
  if (uid == 0 || uid == self) return true;
  const gid_t group = mGroup.load();
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(mRefusedMutex);
    for (const Refused& r : mRefused) {
      // A zero time marks an unused slot; matching the group keeps a refusal under an earlier
      // group from counting.
      if (r.uid == uid && r.group == group && r.at.time_since_epoch().count() != 0 && now - r.at < kRefusedKept) {
        return false;
      }
    }
  }
  // Runs unlocked, so a slow lookup does not hold up other threads' checks.
  if (QelPeerUserAllowed(uid, self, group)) return true;
  std::lock_guard<std::mutex> lock(mRefusedMutex);
  mRefused[mNextRefused] = Refused{uid, group, now};
  // After slot 7 comes slot 0, overwriting the oldest refusal.
  mNextRefused = (mNextRefused + 1) % kRefusedRemembered;
  return false;
}
