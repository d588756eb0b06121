// Progress of a flash maintenance operation as a file whose length in bytes
// is the percentage done: "progress.tmp" in the service's Temp folder. The
// installer reads only the length, while the file is being written, so
// every byte ('G') is written through to the file on its own. A finished
// operation leaves the file at its final length; the next operation (or the
// owner's end) removes it.
//
// A failing operation also leaves its reason in the failure file beside it
// (QEL_FLASH_FAILURE_FILE), so that the installer ends its display at once
// with the reason rather than waiting for a percentage that never comes.
// The file outlives the store (re-detection replaces the store moments
// after the failure, before the installer may have looked); the start of
// the next operation removes it.
#pragma once

#include <cstdint>
#include <string_view>

class QelFlashProgress {
 public:
  QelFlashProgress() = default;
  // Removes the progress file when this owner made it: a store that never
  // ran an operation leaves another's file alone.
  ~QelFlashProgress() {
    if (mMade) Cleanup();
  }
  QelFlashProgress(const QelFlashProgress&) = delete;
  QelFlashProgress& operator=(const QelFlashProgress&) = delete;

  // Cleanup and removal of an earlier operation's failure file, then a new
  // empty progress file; when it cannot be made the failure is logged and
  // later steps write nothing.
  void Init();
  // Appends up to p bytes; p = 0, or p below the current percentage,
  // starts a new file with p bytes.
  void Set(uint32_t percent);
  void Incr() { Set(mPercent + 1); }
  // Closes and removes the progress file; percentage 0.
  void Cleanup();
  // Leaves the failure file with the reason (one line, cut to the file's
  // bound); the progress file stays as it is.
  void Fail(std::string_view reason);

  uint32_t Percent() const { return mPercent; }

 private:
  void Append(uint32_t bytes);

  uint32_t mPercent = 0;
  int mFd = -1;
  bool mMade = false;  // the file at the path is ours
};
