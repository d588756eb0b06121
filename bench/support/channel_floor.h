// The floor that the channels' rule of at most 2048 bytes per send and per
// recv sets at a given byte rate, measured in the same run as the figures it
// is compared with: plain loopback TCP pairs, one per stream, whose sending
// thread copies each chunk out of a 24 MiB ring (the channel ring's size) and
// sends it in one 2048-byte send, paced to the stream's rate, and whose
// receiving thread receives 2048 bytes at a time until the socket would
// block, copies each chunk into a 24 MiB ring and only then waits in poll.
// Nothing of the product runs in it: it is what any sender and receiver
// bound to 2048-byte calls pay for those bytes.
#pragma once

#include <vector>

struct QelChannelFloor {
  double seconds = 0;      // wall time of the measurement
  double sendCore = 0;     // the sending threads' CPU, as a fraction of one core
  double receiveCore = 0;  // the receiving threads' CPU, as a fraction of one core
  double bytesPerSecond = 0;  // what was moved, all streams together
  bool ok = false;
};

// Moves the streams (bytes per second each) side by side for `seconds`.
QelChannelFloor QelMeasureChannelFloor(const std::vector<double>& streamBytesPerSecond, double seconds);
