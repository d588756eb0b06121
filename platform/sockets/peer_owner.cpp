#include "platform/sockets/peer_owner.h"

#include <grp.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Closes a descriptor at the end of a scope.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Calls a reentrant user or group lookup with a buffer that grows while the
// entry does not fit; true when the entry was found.
template <typename Entry, typename Lookup>
bool LookUpEntry(Entry& entry, std::vector<char>& buffer, Lookup lookup) {
  buffer.resize(1024);
  for (;;) {
    Entry* result = nullptr;
    const int rc = lookup(&entry, buffer.data(), buffer.size(), &result);
    if (rc == ERANGE && buffer.size() < (size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    return rc == 0 && result != nullptr;
  }
}

int NewDiagSocket() { return ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG); }

// The calling thread's socket-diagnostics socket for the lookups of one
// socket, kept for the thread's life: a flood of connections asks one
// lookup for each, and making and closing a netlink socket costs as much
// as the lookup itself.
class LookupSocket {
 public:
  ~LookupSocket() { Drop(); }
  // The socket, with nothing left waiting in it; -1 when none can be made.
  int Get() {
    if (mFd < 0) {
      mFd = NewDiagSocket();
      return mFd;
    }
    char stale[512];
    while (::recv(mFd, stale, sizeof stale, MSG_DONTWAIT) > 0) {
    }
    return mFd;
  }
  // After a failure the next lookup takes a new socket.
  void Drop() {
    if (mFd >= 0) ::close(mFd);
    mFd = -1;
  }

 private:
  int mFd = -1;
};
thread_local LookupSocket tLookupSocket;

// Sends one socket-diagnostics request for TCP sockets of `family` in the
// `states` (a bit per TCP state; a dump of all of them, or the one socket
// `id` names) and hands each entry of the reply to `visit`, which answers
// true to stop. 0, or the errno value of the failure (ENOENT: the kernel
// knows no such socket). A dump (rare) has a socket of its own, which it
// may leave with unread parts of the reply.
template <typename Visit>
int QueryTcpSockets(uint8_t family, const inet_diag_sockid& id, bool dump, uint32_t states, Visit visit) {
  const int nl = dump ? NewDiagSocket() : tLookupSocket.Get();
  if (nl < 0) return errno;
  FdCloser closer{dump ? nl : -1};
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0);
  message.request.sdiag_family = family;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = states;
  message.request.id = id;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(nl, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
    const int failure = errno;
    if (!dump) tLookupSocket.Drop();
    return failure;
  }
  alignas(nlmsghdr) char reply[16384];
  for (;;) {
    ssize_t n;
    do {
      n = ::recv(nl, reply, sizeof reply, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      const int failure = errno;
      if (!dump) tLookupSocket.Drop();
      return failure;
    }
    int left = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE) return 0;
      if (h->nlmsg_type == NLMSG_ERROR) {
        const auto* failure = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        return failure->error != 0 ? -failure->error : ENOENT;
      }
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
      if (visit(*static_cast<const inet_diag_msg*>(NLMSG_DATA(h)))) return 0;
    }
    // A single socket's answer comes in one datagram; a dump ends with DONE.
    if (!dump || n == 0) return 0;
  }
}

}  // namespace

QelPeerOwner QelLoopbackPeerOwner(int fd) {
  QelPeerOwner owner;
  sockaddr_in local{}, peer{};
  socklen_t localLen = sizeof local, peerLen = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) {
    owner.error = errno;
    return owner;
  }
  if (local.sin_family != AF_INET || peer.sin_family != AF_INET) {
    owner.error = EAFNOSUPPORT;
    return owner;
  }
  // The socket at the other end: its source is our peer, its destination us.
  inet_diag_sockid id{};
  id.idiag_sport = peer.sin_port;
  id.idiag_dport = local.sin_port;
  std::memcpy(id.idiag_src, &peer.sin_addr, sizeof peer.sin_addr);
  std::memcpy(id.idiag_dst, &local.sin_addr, sizeof local.sin_addr);
  id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  owner.error = ENOENT;
  const int failure = QueryTcpSockets(AF_INET, id, false, ~0u, [&](const inet_diag_msg& entry) {
    if (entry.id.idiag_sport != peer.sin_port || entry.id.idiag_dport != local.sin_port) return false;
    // A socket that has closed already (time-wait) is listed without its
    // owner (uid 0, no inode), one that its process closed while the
    // connection winds down without its inode: the peer has gone and is
    // nobody. An established connection without an inode is the listening
    // side's end not yet taken by accept: it has its listener's owner.
    const bool established = entry.idiag_state == TCP_ESTABLISHED;
    if (entry.idiag_state == TCP_TIME_WAIT || entry.idiag_state == TCP_CLOSE ||
        (entry.idiag_inode == 0 && !established)) {
      return true;
    }
    owner.found = true;
    owner.uid = entry.idiag_uid;
    owner.error = 0;
    return true;
  });
  if (failure != 0) owner.error = failure;
  return owner;
}

QelPeerOwner QelLoopbackPortHolder(int32_t port) {
  QelPeerOwner holder;
  holder.error = ENOENT;
  inet_diag_sockid id{};
  id.idiag_sport = htons(static_cast<uint16_t>(port));
  id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  // A listener is the holder; without one, any socket of a process bound to
  // the port (one that time-wait keeps has no process).
  QelPeerOwner bound = holder;
  for (const uint8_t family : {uint8_t{AF_INET}, uint8_t{AF_INET6}}) {
    const int failure = QueryTcpSockets(family, id, true, ~0u, [&](const inet_diag_msg& entry) {
      if (entry.id.idiag_sport != id.idiag_sport || entry.idiag_inode == 0) return false;
      if (entry.idiag_state == TCP_LISTEN) {
        holder = QelPeerOwner{true, entry.idiag_uid, 0};
        return true;
      }
      if (!bound.found) bound = QelPeerOwner{true, entry.idiag_uid, 0};
      return false;
    });
    if (holder.found) return holder;
    if (failure != 0 && failure != ENOENT) holder.error = failure;
  }
  return bound.found ? bound : holder;
}

std::string QelHeldPortText(int32_t port, uid_t holder) {
  return "port " + std::to_string(port) + " is held by a process of user " + QelUserText(holder);
}

std::string QelPortInUseText(int32_t port) {
  const QelPeerOwner holder = QelLoopbackPortHolder(port);
  return holder.found ? QelHeldPortText(port, holder.uid) : "port " + std::to_string(port) + " is in use";
}

std::vector<uid_t> QelLoopbackPortClients(int32_t port) {
  inet_diag_sockid id{};
  id.idiag_dport = htons(static_cast<uint16_t>(port));
  id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  // Only these states are walked (the kernel skips the others, time-wait
  // among them, which a flood leaves by the thousand).
  constexpr uint32_t kStates = (1u << TCP_SYN_SENT) | (1u << TCP_ESTABLISHED);
  std::vector<std::pair<uid_t, size_t>> counts;
  for (const uint8_t family : {uint8_t{AF_INET}, uint8_t{AF_INET6}}) {
    QueryTcpSockets(family, id, true, kStates, [&](const inet_diag_msg& entry) {
      if (entry.id.idiag_dport != id.idiag_dport || entry.idiag_inode == 0) return false;
      if (((1u << entry.idiag_state) & kStates) == 0) return false;
      auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == entry.idiag_uid; });
      if (it == counts.end()) {
        counts.emplace_back(entry.idiag_uid, 1);
      } else {
        ++it->second;
      }
      return false;
    });
  }
  std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<uid_t> users;
  for (const auto& c : counts) users.push_back(c.first);
  return users;
}

bool QelPeerHasClosed(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  int r;
  do {
    r = ::poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  return r == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool QelPeerUserAllowed(uid_t uid, uid_t self, gid_t group) {
  if (uid == 0 || uid == self) return true;
  if (group == static_cast<gid_t>(-1)) return false;
  passwd user{};
  std::vector<char> userBuffer;
  const bool known = LookUpEntry(user, userBuffer, [uid](passwd* e, char* b, size_t s, passwd** r) {
    return ::getpwuid_r(uid, e, b, s, r);
  });
  if (!known) return false;  // a user without a name is no member of any group
  if (user.pw_gid == group) return true;
  struct group entry {};
  std::vector<char> groupBuffer;
  if (!LookUpEntry(entry, groupBuffer, [group](struct group* e, char* b, size_t s, struct group** r) {
        return ::getgrgid_r(group, e, b, s, r);
      })) {
    return false;
  }
  for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
    if (std::strcmp(*member, user.pw_name) == 0) return true;
  }
  return false;
}


std::string QelUserText(uid_t uid) {
  passwd user{};
  std::vector<char> buffer;
  const bool known = LookUpEntry(user, buffer, [uid](passwd* e, char* b, size_t n, passwd** r) {
    return ::getpwuid_r(uid, e, b, n, r);
  });
  const std::string number = std::to_string(uid);
  return known ? std::string(user.pw_name) + " (" + number + ")" : number;
}

std::string QelGroupText(gid_t gid) {
  struct group entry {};
  std::vector<char> buffer;
  const bool known = LookUpEntry(entry, buffer, [gid](struct group* e, char* b, size_t n, struct group** r) {
    return ::getgrgid_r(gid, e, b, n, r);
  });
  const std::string number = std::to_string(gid);
  return known ? std::string(entry.gr_name) + " (" + number + ")" : number;
}
