// Progress of a flash maintenance operation as a file whose length in bytes
// is the percentage done: "progress.tmp" in the service's Temp folder. The
// installer reads only the length, while the file is being written, so
// every byte ('G') is written through to the file on its own. A finished
// operation leaves the file at its final length; the next operation (or the
// owner's end) removes it.
#pragma once

#include <cstdint>

class QelFlashProgress {
 public:
  QelFlashProgress() = default;
  // Removes the file when this owner made it: a store that never ran an
  // operation leaves another's file alone.
  ~QelFlashProgress() {
    if (mMade) Cleanup();
  }
  QelFlashProgress(const QelFlashProgress&) = delete;
  QelFlashProgress& operator=(const QelFlashProgress&) = delete;

  // Cleanup, then a new empty file; when it cannot be made the failure is
  // logged and later steps write nothing.
  void Init();
  // Appends up to p bytes; p = 0, or p below the current percentage,
  // starts a new file with p bytes.
  void Set(uint32_t percent);
  void Incr() { Set(mPercent + 1); }
  // Closes and removes the file; percentage 0.
  void Cleanup();

  uint32_t Percent() const { return mPercent; }

 private:
  void Append(uint32_t bytes);

  uint32_t mPercent = 0;
  int mFd = -1;
  bool mMade = false;  // the file at the path is ours
};
