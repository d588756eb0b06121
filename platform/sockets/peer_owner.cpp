#include "platform/sockets/peer_owner.h"

#include <grp.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/log/platform_log.h"

namespace {

std::atomic<bool> gCheckPeers{false};
std::atomic<gid_t> gAllowedGroup{static_cast<gid_t>(-1)};

// The last refusal logged and when: the same refusal again within this span
// is not logged, so a peer that reconnects every 100 ms cannot fill the log.
constexpr auto kRepeatSpan = std::chrono::seconds(60);
std::mutex gRefusalMutex;
std::string gLastRefusal;
std::chrono::steady_clock::time_point gLastRefusalAt;

void LogRefusal(const char* text) {
  {
    std::lock_guard<std::mutex> lock(gRefusalMutex);
    const auto now = std::chrono::steady_clock::now();
    if (text == gLastRefusal && now - gLastRefusalAt < kRepeatSpan) return;
    gLastRefusal = text;
    gLastRefusalAt = now;
  }
  QelPlatformLog(QelPlatformLogLevel::Error, text);
}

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

  const int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) {
    owner.error = errno;
    return owner;
  }
  FdCloser closer{nl};

  // The socket that connected: its source is our peer, its destination us.
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  message.request.id.idiag_sport = peer.sin_port;
  message.request.id.idiag_dport = local.sin_port;
  std::memcpy(message.request.id.idiag_src, &peer.sin_addr, sizeof peer.sin_addr);
  std::memcpy(message.request.id.idiag_dst, &local.sin_addr, sizeof local.sin_addr);
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(nl, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
    owner.error = errno;
    return owner;
  }

  alignas(nlmsghdr) char reply[8192];
  ssize_t n;
  do {
    n = ::recv(nl, reply, sizeof reply, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    owner.error = errno;
    return owner;
  }
  owner.error = ENOENT;
  int left = static_cast<int>(n);
  for (auto* h = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
    if (h->nlmsg_type == NLMSG_ERROR) {
      const auto* failure = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
      owner.error = failure->error != 0 ? -failure->error : ENOENT;
      return owner;
    }
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
    const auto* entry = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    if (entry->id.idiag_sport != peer.sin_port || entry->id.idiag_dport != local.sin_port) continue;
    // A socket that has closed already (time-wait) is listed without its
    // owner (uid 0, no inode), one that its process closed while the
    // connection winds down without its inode: the peer has gone and is
    // nobody. An established connection without an inode is the listening
    // side's end not yet taken by accept: it has its listener's owner.
    const bool established = entry->idiag_state == TCP_ESTABLISHED;
    if (entry->idiag_state == TCP_TIME_WAIT || entry->idiag_state == TCP_CLOSE ||
        (entry->idiag_inode == 0 && !established)) {
      owner.error = ENOENT;
      return owner;
    }
    owner.found = true;
    owner.uid = entry->idiag_uid;
    owner.error = 0;
    return owner;
  }
  return owner;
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

void QelRequireAllowedPeers(gid_t group) {
  gAllowedGroup.store(group);
  gCheckPeers.store(true);
}

void QelAllowAnyPeer() { gCheckPeers.store(false); }

bool QelPeerAllowed(int fd, int32_t port) {
  if (!gCheckPeers.load()) return true;
  const QelPeerOwner owner = QelLoopbackPeerOwner(fd);
  char text[256];
  if (!owner.found) {
    std::snprintf(text, sizeof text,
                  "Connection on port %d refused: the user of the process at the other end cannot be found (%s)",
                  static_cast<int>(port), QelPlatformErrnoText(owner.error).c_str());
    LogRefusal(text);
    return false;
  }
  if (QelPeerUserAllowed(owner.uid, ::geteuid(), gAllowedGroup.load())) return true;
  std::snprintf(text, sizeof text, "Connection on port %d refused: user %u may not use the service",
                static_cast<int>(port), static_cast<unsigned>(owner.uid));
  LogRefusal(text);
  return false;
}
