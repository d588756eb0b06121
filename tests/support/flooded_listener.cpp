#include "tests/support/flooded_listener.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/loopback_peer.h"
#include "tests/support/wait_until.h"

PortFlood FloodedListener::Flood(int32_t port) {
  PortFlood flood;
  flood.connect = {port};
  flood.hold = true;
  flood.slots = 3;  // one waits in the queue, the others keep trying
  return flood;
}

int FloodedListener::Listen(int32_t port) {
  const int fd = LoopbackListen(port);
  if (fd >= 0 && ::listen(fd, 0) != 0) {  // a queue of one
    ::close(fd);
    return -1;
  }
  return fd;
}

// The listener is there before the flood starts.
FloodedListener::FloodedListener(int32_t port, uid_t uid, int limitMs)
    : mListener(Listen(port)), mFlood(uid, Flood(port), limitMs) {}

FloodedListener::~FloodedListener() {
  if (mListener >= 0) ::close(mListener);
}

bool FloodedListener::AwaitFull(int limitMs) {
  if (mListener < 0 || !mFlood.AwaitListening(limitMs)) return false;
  return WaitUntil(
      [&] {
        // On a listener: the connections waiting to be taken.
        tcp_info info{};
        socklen_t length = sizeof info;
        return ::getsockopt(mListener, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_unacked >= 1;
      },
      limitMs);
}
