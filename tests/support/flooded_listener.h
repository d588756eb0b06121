// A listener of this process that a process of another user keeps full, as
// a flood does that outruns the process whose port it is: the listener
// takes no connection and its queue holds one, which the other user's
// connection fills while more of its connects are under way (see
// foreign_flood.h: needs root).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

#include "tests/support/foreign_flood.h"

class FloodedListener {
 public:
  // Listens on `port` and starts the other user's flood of it, for at most
  // limitMs.
  FloodedListener(int32_t port, uid_t uid, int limitMs);
  ~FloodedListener();
  FloodedListener(const FloodedListener&) = delete;
  FloodedListener& operator=(const FloodedListener&) = delete;

  // True once the other user's connection fills the queue, within limitMs.
  bool AwaitFull(int limitMs);
  // Ends the flood: its counts, or nothing when it failed.
  std::optional<PortFloodCounts> Stop() { return mFlood.Stop(); }

 private:
  static int Listen(int32_t port);
  static PortFlood Flood(int32_t port);

  int mListener;
  ForeignFlood mFlood;
};
