// A block of 20 TCP ports for channel tests, so that test programs run in
// parallel without taking each other's ports.
//
// Blocks lie between 22000 and 32000: below the ephemeral range (32768 and
// up, where an outgoing connection could take a listener's port) and away from
// the system's own ports 21072-21091. A block is claimed with a lock file
// (kept open for the claimant's life) in the user's private folder
// /tmp/qel-portblocks-<uid>, which all test processes of the user share, and
// checked by binding each of its ports on 127.0.0.1.
#pragma once

#include <cstdint>
#include <string>

inline constexpr int32_t kPortBlockFirstBase = 22000;
inline constexpr int32_t kPortBlockLastBase = 32000;  // the last block ends at 32019 < 32768
inline constexpr int32_t kPortBlockPorts = 20;

// Whether a listener could bind the TCP port on 127.0.0.1 now.
bool PortFree(int32_t port);

// The user's lock folder, shared by all test processes of the user.
std::string PortBlockUserFolder();
// The name of a block's lock file in a lock folder.
std::string PortBlockLockName(int32_t base);

class PortBlock {
 public:
  // A block claimed in the user's shared folder.
  PortBlock();
  // A block claimed with lock files in `lockFolder` (made private as the
  // shared one is; throws when it cannot be), for tests of the claim itself.
  explicit PortBlock(const std::string& lockFolder);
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
