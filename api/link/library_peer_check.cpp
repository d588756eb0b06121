#include "api/link/library_peer_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include "common/runtime/qel_time.h"
#include "platform/log/platform_log.h"
#include "platform/paths/qel_paths.h"
#include "platform/sockets/peer_owner.h"

namespace {

// What makes a user one the library does not take, following its name.
std::string NotTakenWhy() {
  return ", who is neither root, this process's user nor the owner of " + QelPathsRoot() + " (the service's user)";
}

}  // namespace

bool QelLibraryPeerCheck::Takes(uid_t uid) {
  if (uid == 0 || uid == ::geteuid()) return true;
  struct stat root {};
  return ::stat(QelPathsRoot().c_str(), &root) == 0 && root.st_uid == uid;
}

std::string QelLibraryPeerCheck::NotTaken(uid_t uid) { return "user " + QelUserText(uid) + NotTakenWhy(); }

std::string QelLibraryPeerCheck::FloodersText(bool found, uid_t crowder) {
  return found ? "of a process of " + NotTaken(crowder) : std::string("whose user cannot be found");
}

QelLibraryPeerCheck::Port& QelLibraryPeerCheck::At(int32_t port) {
  for (Port& p : mPorts) {
    if (p.port == port) return p;
  }
  mPorts.push_back(Port{});
  mPorts.back().port = port;
  return mPorts.back();
}

void QelLibraryPeerCheck::NoteHeld(int32_t port, uid_t holder) {
  std::lock_guard<std::mutex> lock(mMutex);
  Port& p = At(port);
  p.held = true;
  p.holder = holder;
  p.heldAtMs = GetTickCount64Ms();
}

bool QelLibraryPeerCheck::Admit(int fd, int32_t port, End end) {
  const QelPeerOwner owner = QelLoopbackPeerOwner(fd);
  const std::string where = std::to_string(port);
  if (!owner.found) {
    if (QelPeerHasClosed(fd)) {
      // The other end closed the connection before it could be looked at:
      // nothing is refused, since nothing can be sent to it or read from it.
      // A listener that does so ended the library's connection at once; it
      // is the port's listener.
      if (end == End::kAccepted) return false;
      const QelPeerOwner listener = QelLoopbackPortHolder(port);
      if (listener.found && !Takes(listener.uid)) {
        NoteHeld(port, listener.uid);
      } else if (listener.found) {
        std::lock_guard<std::mutex> lock(mMutex);
        Port& p = At(port);
        p.connected = false;
        p.listenerOwner = listener.uid;
        p.closedAtMs = GetTickCount64Ms();
        ++p.closedAtOnce;
      }
      return false;
    }
    mRefusals.Refused(QelRefusalLog::kUnknownUser, [&] {
      return "Connection on port " + where + " refused: the user of the process at the other end cannot be found (" +
             QelPlatformErrnoText(owner.error) + ")";
    });
    return false;
  }
  if (Takes(owner.uid)) {
    if (end == End::kConnected) {
      std::lock_guard<std::mutex> lock(mMutex);
      Port& p = At(port);
      p.held = false;
      p.connected = true;
      p.connectedAtMs = GetTickCount64Ms();
      p.listenerOwner = owner.uid;
    }
    return true;
  }
  if (end == End::kConnected) {
    mRefusals.Refused(owner.uid, [&] {
      return "Connection to port " + where + " refused: its listener is a process of " + NotTaken(owner.uid);
    });
    NoteHeld(port, owner.uid);
  } else {
    mRefusals.Refused(owner.uid, [&] {
      return "Connection on port " + where + " refused: it comes from a process of " + NotTaken(owner.uid);
    });
  }
  return false;
}

void QelLibraryPeerCheck::PortInUse(int32_t port) {
  const QelPeerOwner holder = QelLoopbackPortHolder(port);
  if (!holder.found || Takes(holder.uid)) return;
  mRefusals.Refused(holder.uid, [&] {
    return "Port " + std::to_string(port) + " cannot be listened on: a process of " + NotTaken(holder.uid) +
           " holds it";
  });
  NoteHeld(port, holder.uid);
}

void QelLibraryPeerCheck::Listening(int32_t port) {
  std::lock_guard<std::mutex> lock(mMutex);
  At(port).held = false;
}

void QelLibraryPeerCheck::ClosedByWriter(int32_t port) {
  const uint64_t now = GetTickCount64Ms();
  std::lock_guard<std::mutex> lock(mMutex);
  Port& p = At(port);
  const bool atOnce = p.connected && now - p.connectedAtMs < kAtOnceMs;
  p.connected = false;
  if (atOnce) {
    ++p.closedAtOnce;
    p.closedAtMs = now;
  } else {
    p.closedAtOnce = 0;
  }
}

void QelLibraryPeerCheck::Crowded(int32_t port, End end) {
  const uint64_t now = GetTickCount64Ms();
  {
    std::lock_guard<std::mutex> lock(mMutex);
    Port& p = At(port);
    p.crowdedEnd = end;
    const bool look = p.lookedAtMs == 0 || now - p.lookedAtMs >= kLookEveryMs;
    // The library's own listener, full while it turns away connections that
    // are no service's: a flood, whoever's it is. A connection held back at
    // the service's listener is one only with another user's process seen
    // connecting there (the service may just be slow to take what waits).
    if (end == End::kAccepted || (!look && p.crowderFound)) p.crowdedAtMs = now;
    if (!look) return;
    p.lookedAtMs = now;
  }
  // Outside the lock: the look reads the kernel's socket table.
  bool found = false;
  uid_t crowder = 0;
  for (const uid_t uid : QelLoopbackPortClients(port)) {
    if (!Takes(uid)) {
      found = true;
      crowder = uid;
      break;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mMutex);
    Port& p = At(port);
    p.crowderFound = found;
    p.crowder = crowder;
    if (found) p.crowdedAtMs = now;
  }
  if (!found && end == End::kConnected) return;
  const std::string where = std::to_string(port);
  mRefusals.Refused(found ? static_cast<int64_t>(crowder) : QelRefusalLog::kUnknownUser, [&] {
    return (end == End::kAccepted ? "Port " : "QelService's port ") + where + " is flooded with connections " +
           FloodersText(found, crowder) + ": its queue is full and turns connections away";
  });
}

std::string QelLibraryPeerCheck::Crowding(uint64_t sinceMs) const {
  int32_t port = 0;
  End end = End::kAccepted;
  bool crowded = false, found = false;
  uid_t crowder = 0;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    for (const Port& p : mPorts) {
      if (p.crowdedAtMs == 0 || p.crowdedAtMs < sinceMs) continue;
      // A port whose flood has a known user goes before one whose has none.
      if (crowded && (found || !p.crowderFound)) continue;
      crowded = true;
      port = p.port;
      end = p.crowdedEnd;
      found = p.crowderFound;
      crowder = p.crowder;
    }
  }
  if (!crowded) return {};
  return (end == End::kAccepted ? "port " : "QelService's port ") + std::to_string(port) +
         " was flooded with connections " + FloodersText(found, crowder) + ": its queue was full and turned " +
         (end == End::kAccepted ? "QelService's connections" : "this process's connections") + " away";
}

std::string QelLibraryPeerCheck::Refusal(uint64_t sinceMs) const {
  bool held = false, refused = false;
  int32_t port = 0;
  uid_t holder = 0, service = 0;
  {
    // The texts are made after the lock: the name lookups read files.
    std::lock_guard<std::mutex> lock(mMutex);
    for (const Port& p : mPorts) {
      if (!held && p.held && p.heldAtMs >= sinceMs) {
        held = true;
        port = p.port;
        holder = p.holder;
      }
      if (p.closedAtOnce >= kClosedAtOnceInARow && p.closedAtMs >= sinceMs) {
        refused = true;
        service = p.listenerOwner;
      }
    }
  }
  if (held) return QelHeldPortText(port, holder) + NotTakenWhy();
  if (!refused) return {};
  // The service closed each connection at once: it refuses this user when
  // its rule does not admit it. Otherwise something else is amiss, and the
  // gate waits as before.
  const std::string root = QelPathsRoot();
  struct stat folder {};
  const bool known = ::stat(root.c_str(), &folder) == 0;
  const gid_t group = known ? folder.st_gid : static_cast<gid_t>(-1);
  const uid_t self = ::geteuid();
  if (QelPeerUserAllowed(self, service, group)) return {};
  return "QelService, running as user " + QelUserText(service) + ", does not serve user " + QelUserText(self) +
         ": an administrator lets a user in by adding it to " +
         (known ? "group " + QelGroupText(group) + ", the group of " + root : "the group of " + root);
}
