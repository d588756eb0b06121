// A block of 20 TCP ports for channel tests, so that test programs run in
// parallel without taking each other's ports.
//
// Blocks lie between 22000 and 32000: below the ephemeral range (32768 and
// up, where an outgoing connection could take a listener's port) and away from
// the system's own ports 21072-21091. A block is claimed with a lock file in
// the temporary folder (kept open for the claimant's life) and checked by
// binding each of its ports on 127.0.0.1.
#pragma once

#include <cstdint>

class PortBlock {
 public:
  PortBlock();
  ~PortBlock();
  PortBlock(const PortBlock&) = delete;
  PortBlock& operator=(const PortBlock&) = delete;

  int32_t Base() const { return mBase; }

 private:
  int32_t mBase = -1;
  int mLockFd = -1;
};

// The process's own block, claimed at the first call and set as
// QEL_PORT_BASE, which channels read when they open and child processes
// inherit. Call it before any channel thread runs.
int32_t TestPortBase();
