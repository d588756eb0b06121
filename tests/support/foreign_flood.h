// A process of another user at loopback ports, as a local attacker or an
// unlucky neighbour would be: it connects to some ports over and over and
// listens on others, in a child process that has become that user (see
// other_user.h: needs root).
//
// Each connection it makes is either closed at once or kept and read until
// the other end closes it; when `hold` is false it alternates, so that the
// refusing end sees both peers that are there and peers that are gone by
// the time it looks; with `drop` it closes every one at once and connects
// again without a pause, as fast as it can (a connect flood). Each
// connection that comes to its listeners is kept and read until the other
// end closes it. It counts what it got.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

struct PortFloodCounts {
  uint64_t connected = 0;     // connections made to the connect ports
  uint64_t accepted = 0;      // connections taken on the listen ports
  uint64_t closedByPeer = 0;  // kept connections that the other end closed
  uint64_t bytesRead = 0;     // bytes that came on any connection
};

struct PortFlood {
  std::vector<int32_t> connect;
  std::vector<int32_t> listen;
  bool hold = false;  // keep every connection made
  bool drop = false;  // close every connection made at once, and go on at once
  // Connections made or under way at once on each connect port. With more
  // than one, a connect not made at once is given up for a new one: on the
  // loopback only a full queue holds a handshake back, and the kernel would
  // retry it only after a second.
  int slots = 1;
};

class ForeignFlood {
 public:
  // Starts the child as `uid`; it floods until Stop or for at most limitMs.
  ForeignFlood(uid_t uid, PortFlood flood, int limitMs);
  // Stops the child when it still runs.
  ~ForeignFlood();
  ForeignFlood(const ForeignFlood&) = delete;
  ForeignFlood& operator=(const ForeignFlood&) = delete;

  // True once the child listens on every listen port (and has become the
  // user), within limitMs.
  bool AwaitListening(int limitMs);
  // Ends the flood; its counts, or nothing when the child failed (could
  // not become the user or bind a listen port).
  std::optional<PortFloodCounts> Stop();
  // Lets the flood run out its time, then the same as Stop.
  std::optional<PortFloodCounts> Finish();

 private:
  pid_t mPid = -1;
  int mStop = -1;     // closed to stop the child
  int mResult = -1;   // the child's readiness byte, then its counts
  bool mReady = false;

  std::optional<PortFloodCounts> Collect();
};
