// Watches the service's progress file for the command line: the file's
// length in bytes is the percentage done of the flash operation that runs.
//
// The service removes the file and makes it anew at the start of every
// operation, leaves it at its final length when the operation ends, and
// removes it again when the flash store goes at re-detection, moments after
// the last percent was written. So the watch
// - ignores the file that was at the path before the control was sent (it
//   keeps that file open, so its inode number cannot be given to the fresh
//   file and both are told apart by identity alone);
// - keeps the fresh file open and reads its length from the open file, so
//   its removal does not hide the 100 % it reached;
// - moves to a newer file that appears at the path.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

class QelProgressFileWatch {
 public:
  // `linuxPath` is the mapped path of the progress file.
  explicit QelProgressFileWatch(std::string linuxPath);
  ~QelProgressFileWatch();
  QelProgressFileWatch(const QelProgressFileWatch&) = delete;
  QelProgressFileWatch& operator=(const QelProgressFileWatch&) = delete;

  // Notes the file now at the path (if any) as one an earlier run left.
  void NoteStale();

  // Opens the file at the path unless it is the stale one. True once a
  // fresh file is open.
  bool TryOpen();
  bool IsOpen() const { return mFd >= 0; }

  // Moves to a newer file at the path when there is one, then answers the
  // open file's length in bytes (0 when none is open).
  int64_t Length();

  // Closes the open file and forgets the stale one.
  void Close();

 private:
  // The open descriptor of the file at the path when it is neither the
  // stale file nor the open one; -1 otherwise.
  int OpenIfNew() const;

  std::string mPath;
  int mStaleFd = -1;
  int mFd = -1;
};
