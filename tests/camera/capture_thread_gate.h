// Stops the imaging object's capture thread on its way into its wait for the
// next request (its before-wait seam), so that a test acts while it stands
// there: armed, the gate holds the next thread that passes it until the test
// lets it go. Passing an unarmed gate costs one lock.
#pragma once

#include <condition_variable>
#include <mutex>

class CaptureThreadGate {
 public:
  // The next pass stops at the gate.
  void Arm();
  // Waits up to `limitMs` for a thread to stand at the gate.
  bool AwaitStopped(int limitMs = 10000);
  bool Stopped() const;
  // Lets a thread standing at the gate go on, and disarms it.
  void Release();

  // Called by the capture thread.
  void Pass();

 private:
  mutable std::mutex mLock;
  std::condition_variable mChanged;
  bool mArmed = false;
  bool mStopped = false;
};
