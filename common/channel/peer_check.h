// QelPeerCheck: whom a channel lets be at the other end of its connections.
//
// Any local process can connect to a loopback port, and any can listen on one
// first. A channel given a check asks it about each connection: a writer
// about each connection it accepts (the connecting process), a reader about
// each one it makes (the listening process). A connection the check does not
// admit is closed at once, before a byte is read from it or written to it;
// one that its other end closed before the writer took it is closed at once
// without asking (there is no one left to ask about). The check also hears
// of what the channel sees but cannot act on: a port its listener cannot
// bind because another socket holds it, a reader's connection that the other
// end closed, and a queue of waiting connections that others keep full.
//
// The service's channels and the client library's are given different checks,
// each with its side's rule, so that both can live in one process (tests); a
// channel without a check takes every connection. A check is called from the
// channels' threads at once and must be thread-safe.
#pragma once

#include <cstdint>

class QelPeerCheck {
 public:
  // Which end of the connection the channel is.
  enum class End { kAccepted, kConnected };

  virtual ~QelPeerCheck() = default;
  // A connection just accepted (a writer's) or made (a reader's) on `port`,
  // its descriptor `fd`: true to use it; false when the caller must close it
  // at once, unread.
  virtual bool Admit(int fd, int32_t port, End end) = 0;
  // A writer's listener could not bind `port`: another socket holds it.
  virtual void PortInUse(int32_t /*port*/) {}
  // A writer's listener listens on `port`.
  virtual void Listening(int32_t /*port*/) {}
  // A reader's connection on `port`, admitted before, was closed by the other
  // end.
  virtual void ClosedByWriter(int32_t /*port*/) {}
  // The queue of connections waiting at the listener of `port` was found
  // full, so that new ones are turned away: a writer's own listener, seen
  // full as it turned a connection away (kAccepted); the listener a reader
  // connects to, which held its connection back (kConnected).
  virtual void Crowded(int32_t /*port*/, End /*end*/) {}
};
